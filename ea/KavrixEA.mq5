//+------------------------------------------------------------------+
//| KavrixEA.mq5                                                     |
//| The kavrix desk's link into MetaTrader 5. Attached to one chart, |
//| it connects out to the desk's bridge over TCP, registers its     |
//| account, sends heartbeats and answers the desk's requests one    |
//| line at a time: symbols, candles, account, positions, calendar,  |
//| orders, closes and chart drawing. One chart serves every symbol. |
//|                                                                  |
//| The terminal only lets an expert open sockets to hosts listed    |
//| under Tools > Options > Expert Advisors: add "localhost" there.  |
//+------------------------------------------------------------------+
#property version   "4.7"
#property strict

// Keep equal to the version property above: the desk compares installed
// copies by that line.
#define KAVRIX_EA_VERSION "4.7"

// Tags the positions this expert opens; positions with any other magic
// number (opened by hand or by other experts) are left alone.
#define EXPERT_MAGIC 47072025
#define TRADE_DEVIATION 10

#include <Trade\Trade.mqh>

input string ServerHost  = "localhost"; // kavrix backend host
input int    ServerPort  = 8765;        // kavrix backend port
input int    MaxCandles  = 50000;       // Max candles per request
input int    ReconnectMs = 3000;        // Reconnect interval in milliseconds
input int    HeartbeatMs = 10000;       // Heartbeat ping interval in milliseconds

int    sock              = INVALID_HANDLE;
bool   connected         = false;
CTrade trade;
uint   lastReconnectMs   = 0;
uint   lastSendOkMs      = 0;
uint   lastHeartbeatMs   = 0;
int    reconnectAttempts = 0;
string receiveBuffer     = "";
// Bytes of a character whose remaining bytes have not arrived yet: only
// whole characters are converted into receiveBuffer.
uchar  pendingUtf8[];
int    atrHandle         = INVALID_HANDLE;

//+------------------------------------------------------------------+
//| Lifecycle                                                        |
//+------------------------------------------------------------------+
int OnInit()
{
   Print("kavrix EA v" + KAVRIX_EA_VERSION + " (chart " + IntegerToString(ChartID()) + " / " + _Symbol + ")");
   Print("Connecting to " + ServerHost + ":" + IntegerToString(ServerPort));
   EventSetMillisecondTimer(200);
   lastSendOkMs = GetTickCount();
   ConnectToServer();
   // A failed first connect is retried by the timer.
   return INIT_SUCCEEDED;
}

void OnDeinit(const int reason)
{
   Disconnect();
   EventKillTimer();
   if(atrHandle != INVALID_HANDLE)
   {
      IndicatorRelease(atrHandle);
      atrHandle = INVALID_HANDLE;
   }
   Print("kavrix EA stopped (chart " + IntegerToString(ChartID()) + " / " + _Symbol + ")");
}

void OnTick()
{
}

//+------------------------------------------------------------------+
//| Connection                                                       |
//+------------------------------------------------------------------+
void Disconnect()
{
   if(sock != INVALID_HANDLE)
   {
      SocketClose(sock);
      sock = INVALID_HANDLE;
   }
   connected = false;
   receiveBuffer = "";
   ArrayFree(pendingUtf8);
}

string RegistrationLine()
{
   return "{\"type\":\"register\",\"login\":" + IntegerToString(AccountInfoInteger(ACCOUNT_LOGIN)) +
          ",\"server\":\"" + EscapeJsonString(AccountInfoString(ACCOUNT_SERVER)) +
          "\",\"balance\":" + DoubleToString(AccountInfoDouble(ACCOUNT_BALANCE), 2) +
          ",\"symbol\":\"" + EscapeJsonString(_Symbol) + "\"}";
}

bool ConnectToServer()
{
   Disconnect();
   sock = SocketCreate();
   if(sock == INVALID_HANDLE)
   {
      Print("Failed to create socket: " + IntegerToString(GetLastError()));
      return false;
   }
   if(!SocketConnect(sock, ServerHost, (uint)ServerPort, 3000))
   {
      // The bridge may be down for hours: keep the journal short.
      if(reconnectAttempts <= 1 || reconnectAttempts % 20 == 0)
         Print("Connect attempt " + IntegerToString(reconnectAttempts) + " failed (" + ServerHost + ":" +
               IntegerToString(ServerPort) + ")");
      SocketClose(sock);
      sock = INVALID_HANDLE;
      return false;
   }
   reconnectAttempts = 0;
   if(!RawSend(RegistrationLine() + "\n"))
   {
      Print("Registration send failed");
      Disconnect();
      return false;
   }
   connected = true;
   lastHeartbeatMs = GetTickCount();
   lastSendOkMs = lastHeartbeatMs;
   Print("Connected and registered (account " + IntegerToString(AccountInfoInteger(ACCOUNT_LOGIN)) + " / chart " +
         _Symbol + ")");
   return true;
}

// Sends the whole text or reports the connection lost: a line cut short
// would run into the next line the bridge reads.
bool RawSend(const string text)
{
   if(sock == INVALID_HANDLE)
      return false;
   uchar bytes[];
   int total = StringToCharArray(text, bytes, 0, WHOLE_ARRAY, CP_UTF8) - 1; // without the terminating zero
   if(total <= 0)
      return false;
   int sent = 0;
   while(sent < total)
   {
      int n;
      if(sent == 0)
         n = SocketSend(sock, bytes, (uint)total);
      else
      {
         uchar rest[];
         ArrayCopy(rest, bytes, 0, sent, total - sent);
         n = SocketSend(sock, rest, (uint)(total - sent));
      }
      if(n <= 0)
         return false;
      sent += n;
   }
   lastSendOkMs = GetTickCount();
   return true;
}

// How many of the first len bytes form whole UTF-8 characters.
int Utf8CompleteLength(const uchar &bytes[], const int len)
{
   int i = len - 1;
   int back = 0;
   while(i >= 0 && back < 3 && (bytes[i] & 0xC0) == 0x80)
   {
      i--;
      back++;
   }
   if(i < 0)
      return len;
   int lead = bytes[i];
   int need = 1;
   if((lead & 0xE0) == 0xC0)
      need = 2;
   else if((lead & 0xF0) == 0xE0)
      need = 3;
   else if((lead & 0xF8) == 0xF0)
      need = 4;
   if(len - i < need)
      return i;
   return len;
}

void AppendReceived(const uchar &chunk[], const int got)
{
   uchar all[];
   int held = ArraySize(pendingUtf8);
   ArrayResize(all, held + got);
   if(held > 0)
      ArrayCopy(all, pendingUtf8, 0, 0, held);
   ArrayCopy(all, chunk, held, 0, got);
   int total = held + got;
   int whole = Utf8CompleteLength(all, total);
   if(whole > 0)
      receiveBuffer += CharArrayToString(all, 0, whole, CP_UTF8);
   ArrayFree(pendingUtf8);
   if(whole < total)
      ArrayCopy(pendingUtf8, all, 0, whole, total - whole);
}

bool IsBlank(const ushort c)
{
   return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

string TrimBlanks(const string text)
{
   int start = 0;
   int end = StringLen(text);
   while(start < end && IsBlank(StringGetCharacter(text, start)))
      start++;
   while(end > start && IsBlank(StringGetCharacter(text, end - 1)))
      end--;
   if(end <= start)
      return "";
   return StringSubstr(text, start, end - start);
}

void OnTimer()
{
   uint now = GetTickCount();

   if(!connected || sock == INVALID_HANDLE)
   {
      if(now - lastReconnectMs < (uint)ReconnectMs)
         return;
      lastReconnectMs = now;
      reconnectAttempts++;
      ConnectToServer();
      return;
   }

   // The terminal may go on reporting a dead connection as connected.
   if(now - lastSendOkMs > (uint)HeartbeatMs * 3)
   {
      Print("Connection stale (no successful send in " + IntegerToString(now - lastSendOkMs) +
            "ms), forcing reconnect");
      Disconnect();
      return;
   }

   if(now - lastHeartbeatMs >= (uint)HeartbeatMs)
   {
      lastHeartbeatMs = now;
      if(!RawSend("{\"type\":\"heartbeat\"}\n"))
      {
         Print("Heartbeat send failed, reconnecting");
         Disconnect();
         return;
      }
   }

   uint waiting = SocketIsReadable(sock);
   if(waiting == 0)
      return;
   uint want = waiting < 65536 ? waiting : 65536;
   uchar chunk[];
   int got = SocketRead(sock, chunk, want, 100);
   if(got == 0)
   {
      Print("Server closed connection");
      Disconnect();
      return;
   }
   if(got < 0)
      return;
   AppendReceived(chunk, got);

   int pos = StringFind(receiveBuffer, "\n");
   while(pos >= 0)
   {
      string line = StringSubstr(receiveBuffer, 0, pos);
      receiveBuffer = StringSubstr(receiveBuffer, pos + 1);
      line = TrimBlanks(line);
      if(StringLen(line) >= 3)
      {
         string reply = ProcessRequest(line);
         if(reply != "" && !RawSend(reply + "\n"))
         {
            Print("Response send failed, reconnecting");
            Disconnect();
            return;
         }
      }
      pos = StringFind(receiveBuffer, "\n");
   }
}

//+------------------------------------------------------------------+
//| JSON by substring search                                         |
//| The desk writes compact lines, each key once at its level, texts |
//| without quotes or backslashes, numbers without exponents.        |
//+------------------------------------------------------------------+
string EscapeJsonString(const string text)
{
   string out = "";
   int len = StringLen(text);
   for(int i = 0; i < len; i++)
   {
      ushort c = StringGetCharacter(text, i);
      if(c == '\\')
         out += "\\\\";
      else if(c == '"')
         out += "\\\"";
      else if(c == '\n')
         out += "\\n";
      else if(c == '\r')
         out += "\\r";
      else if(c == '\t')
         out += "\\t";
      else if(c < 0x20)
         out += StringFormat("\\u%04x", c); // any other control character would make the line unreadable
      else
         out += ShortToString(c);
   }
   return out;
}

string GetJsonString(const string json, const string key)
{
   string pattern = "\"" + key + "\":\"";
   int start = StringFind(json, pattern);
   if(start < 0)
      return "";
   start += StringLen(pattern);
   int end = StringFind(json, "\"", start);
   if(end < 0)
      return StringSubstr(json, start);
   if(end == start)
      return "";
   return StringSubstr(json, start, end - start);
}

// Where the value of a member starts (blanks after the colon skipped), or -1.
int FindJsonValue(const string json, const string key)
{
   string pattern = "\"" + key + "\":";
   int pos = StringFind(json, pattern);
   if(pos < 0)
      return -1;
   pos += StringLen(pattern);
   int len = StringLen(json);
   while(pos < len && (StringGetCharacter(json, pos) == ' ' || StringGetCharacter(json, pos) == '\t'))
      pos++;
   return pos;
}

// The digits, points and minus signs of a number member; "" when absent.
string GetJsonNumberText(const string json, const string key)
{
   int start = FindJsonValue(json, key);
   if(start < 0)
      return "";
   int len = StringLen(json);
   int end = start;
   while(end < len)
   {
      ushort c = StringGetCharacter(json, end);
      if((c >= '0' && c <= '9') || c == '.' || c == '-')
         end++;
      else
         break;
   }
   if(end == start)
      return "";
   return StringSubstr(json, start, end - start);
}

double GetJsonNumber(const string json, const string key)
{
   string digits = GetJsonNumberText(json, key);
   if(digits == "")
      return 0.0;
   return StringToDouble(digits);
}

// Integers are read as integers: tickets would lose digits through a double.
long GetJsonInteger(const string json, const string key)
{
   string digits = GetJsonNumberText(json, key);
   if(digits == "")
      return 0;
   return StringToInteger(digits);
}

bool GetJsonFlag(const string json, const string key)
{
   int start = FindJsonValue(json, key);
   if(start < 0)
      return false;
   if(StringSubstr(json, start, 4) == "true")
      return true;
   return GetJsonNumber(json, key) > 0.5;
}

// The body of an array member and the number of top-level objects in it.
int GetJsonArrayContent(const string json, const string key, string &body)
{
   body = "";
   string pattern = "\"" + key + "\":[";
   int start = StringFind(json, pattern);
   if(start < 0)
      return 0;
   start += StringLen(pattern);
   int len = StringLen(json);
   int depth = 1;
   int pos = start;
   while(pos < len)
   {
      ushort c = StringGetCharacter(json, pos);
      if(c == '[')
         depth++;
      else if(c == ']')
      {
         depth--;
         if(depth == 0)
            break;
      }
      pos++;
   }
   if(depth != 0 || pos - start < 3)
      return 0;
   body = StringSubstr(json, start, pos - start);
   int count = 0;
   int braces = 0;
   int bodyLen = StringLen(body);
   for(int i = 0; i < bodyLen; i++)
   {
      ushort c = StringGetCharacter(body, i);
      if(c == '{')
      {
         if(braces == 0)
            count++;
         braces++;
      }
      else if(c == '}' && braces > 0)
         braces--;
   }
   return count;
}

// The n-th (from 0) top-level object of an array body, braces included.
string GetNthJsonObject(const string body, const int n)
{
   int len = StringLen(body);
   int braces = 0;
   int index = -1;
   int start = -1;
   for(int i = 0; i < len; i++)
   {
      ushort c = StringGetCharacter(body, i);
      if(c == '{')
      {
         if(braces == 0)
         {
            index++;
            start = i;
         }
         braces++;
      }
      else if(c == '}' && braces > 0)
      {
         braces--;
         if(braces == 0 && index == n)
            return StringSubstr(body, start, i - start + 1);
      }
   }
   return "";
}

// A flat object member up to its first closing brace; "" when absent or null.
string GetJsonObjectContent(const string json, const string key)
{
   string pattern = "\"" + key + "\":{";
   int start = StringFind(json, pattern);
   if(start < 0)
      return "";
   int open = start + StringLen(pattern) - 1;
   int close = StringFind(json, "}", open);
   if(close < 0)
      return "";
   return StringSubstr(json, open, close - open + 1);
}

string OkReply(const string id, const string data)
{
   return "{\"id\":\"" + EscapeJsonString(id) + "\",\"success\":true,\"data\":" + data + "}";
}

string ErrorReply(const string id, const string error)
{
   return "{\"id\":\"" + EscapeJsonString(id) + "\",\"success\":false,\"error\":\"" + EscapeJsonString(error) + "\"}";
}

string JsonText(const string text)
{
   return "\"" + EscapeJsonString(text) + "\"";
}

//+------------------------------------------------------------------+
//| Requests                                                         |
//+------------------------------------------------------------------+
string ProcessRequest(const string line)
{
   string id = GetJsonString(line, "id");
   string action = GetJsonString(line, "action");

   if(action == "get_account_info")
      return GetAccountInfoResponse(id);
   if(action == "get_symbol_info")
      return GetSymbolInfoResponse(id, line);
   if(action == "get_candles")
      return GetCandlesResponse(id, line);
   if(action == "send_order")
      return SendOrderResponse(id, line);
   if(action == "close_position")
      return ClosePositionResponse(id, line);
   if(action == "close_partial")
      return ClosePartialResponse(id, line);
   if(action == "get_positions")
      return GetPositionsResponse(id);
   if(action == "get_symbols")
      return GetSymbolsResponse(id);
   if(action == "get_calendar_events")
      return GetCalendarEventsResponse(id, line);
   if(action == "draw_waves")
      return DrawWavesResponse(id, line);
   if(action == "clear_waves")
      return ClearWavesResponse(id);
   if(action == "draw_trades")
      return DrawTradesResponse(id, line);
   if(action == "clear_trades")
      return ClearTradesResponse(id);
   if(action == "ping")
      return OkReply(id, "\"pong\"");
   return ErrorReply(id, "Unknown action: " + action);
}

ENUM_TIMEFRAMES StringToTimeframe(const string name)
{
   string tf = name;
   StringToLower(tf);
   if(tf == "1m")  return PERIOD_M1;
   if(tf == "2m")  return PERIOD_M2;
   if(tf == "3m")  return PERIOD_M3;
   if(tf == "4m")  return PERIOD_M4;
   if(tf == "5m")  return PERIOD_M5;
   if(tf == "6m")  return PERIOD_M6;
   if(tf == "10m") return PERIOD_M10;
   if(tf == "12m") return PERIOD_M12;
   if(tf == "15m") return PERIOD_M15;
   if(tf == "20m") return PERIOD_M20;
   if(tf == "30m") return PERIOD_M30;
   if(tf == "1h")  return PERIOD_H1;
   if(tf == "2h")  return PERIOD_H2;
   if(tf == "3h")  return PERIOD_H3;
   if(tf == "4h")  return PERIOD_H4;
   if(tf == "6h")  return PERIOD_H6;
   if(tf == "8h")  return PERIOD_H8;
   if(tf == "12h") return PERIOD_H12;
   if(tf == "1d")  return PERIOD_D1;
   if(tf == "1w")  return PERIOD_W1;
   return PERIOD_H1;
}

string TimeText(const datetime t)
{
   return TimeToString(t, TIME_DATE | TIME_SECONDS);
}

void PrepareTrade()
{
   trade.SetExpertMagicNumber(EXPERT_MAGIC);
   trade.SetDeviationInPoints(TRADE_DEVIATION);
}

// The trade class answers true once a request passed its checks; the server's
// return code says whether it was carried out.
bool TradeDone(const bool sent)
{
   if(!sent)
      return false;
   uint code = trade.ResultRetcode();
   return code == TRADE_RETCODE_DONE || code == TRADE_RETCODE_DONE_PARTIAL || code == TRADE_RETCODE_PLACED;
}

string TradeFailure(const string what)
{
   return what + ": " + trade.ResultRetcodeDescription() + " (code: " + IntegerToString(trade.ResultRetcode()) + ")";
}

// The ticket of this expert's newest position on the symbol, or 0.
ulong FindExpertPosition(const string symbol)
{
   for(int i = PositionsTotal() - 1; i >= 0; i--)
   {
      ulong ticket = PositionGetTicket(i);
      if(ticket == 0)
         continue;
      if(PositionGetInteger(POSITION_MAGIC) == EXPERT_MAGIC && PositionGetString(POSITION_SYMBOL) == symbol)
         return ticket;
   }
   return 0;
}

string GetAccountInfoResponse(const string id)
{
   string data = "{\"login\":" + IntegerToString(AccountInfoInteger(ACCOUNT_LOGIN)) +
                 ",\"leverage\":" + IntegerToString(AccountInfoInteger(ACCOUNT_LEVERAGE)) +
                 ",\"balance\":" + DoubleToString(AccountInfoDouble(ACCOUNT_BALANCE), 2) +
                 ",\"equity\":" + DoubleToString(AccountInfoDouble(ACCOUNT_EQUITY), 2) +
                 ",\"margin\":" + DoubleToString(AccountInfoDouble(ACCOUNT_MARGIN), 2) +
                 ",\"margin_free\":" + DoubleToString(AccountInfoDouble(ACCOUNT_MARGIN_FREE), 2) +
                 ",\"margin_level\":" + DoubleToString(AccountInfoDouble(ACCOUNT_MARGIN_LEVEL), 2) +
                 ",\"profit\":" + DoubleToString(AccountInfoDouble(ACCOUNT_PROFIT), 2) +
                 ",\"server\":" + JsonText(AccountInfoString(ACCOUNT_SERVER)) +
                 ",\"currency\":" + JsonText(AccountInfoString(ACCOUNT_CURRENCY)) +
                 ",\"name\":" + JsonText(AccountInfoString(ACCOUNT_NAME)) +
                 ",\"company\":" + JsonText(AccountInfoString(ACCOUNT_COMPANY)) + "}";
   return OkReply(id, data);
}

string GetSymbolInfoResponse(const string id, const string line)
{
   string symbol = GetJsonString(line, "symbol");
   if(!SymbolSelect(symbol, true))
      return ErrorReply(id, "Symbol not found: " + symbol);
   MqlTick tick;
   ZeroMemory(tick);
   SymbolInfoTick(symbol, tick);
   string data = "{\"name\":" + JsonText(symbol) +
                 ",\"bid\":" + DoubleToString(tick.bid, 5) +
                 ",\"ask\":" + DoubleToString(tick.ask, 5) +
                 ",\"spread\":" + IntegerToString(SymbolInfoInteger(symbol, SYMBOL_SPREAD)) +
                 ",\"digits\":" + IntegerToString(SymbolInfoInteger(symbol, SYMBOL_DIGITS)) +
                 ",\"trade_mode\":" + IntegerToString(SymbolInfoInteger(symbol, SYMBOL_TRADE_MODE)) +
                 ",\"volume_min\":" + DoubleToString(SymbolInfoDouble(symbol, SYMBOL_VOLUME_MIN), 2) +
                 ",\"volume_max\":" + DoubleToString(SymbolInfoDouble(symbol, SYMBOL_VOLUME_MAX), 2) +
                 ",\"volume_step\":" + DoubleToString(SymbolInfoDouble(symbol, SYMBOL_VOLUME_STEP), 2) + "}";
   return OkReply(id, data);
}

string CandleJson(const MqlRates &bar)
{
   return "{\"time\":\"" + TimeText(bar.time) +
          "\",\"open\":" + DoubleToString(bar.open, 5) +
          ",\"high\":" + DoubleToString(bar.high, 5) +
          ",\"low\":" + DoubleToString(bar.low, 5) +
          ",\"close\":" + DoubleToString(bar.close, 5) +
          ",\"tickVolume\":" + IntegerToString(bar.tick_volume) + "}";
}

string GetCandlesResponse(const string id, const string line)
{
   string symbol = GetJsonString(line, "symbol");
   ENUM_TIMEFRAMES timeframe = StringToTimeframe(GetJsonString(line, "timeframe"));
   long count = GetJsonInteger(line, "count");
   if(count <= 0)
      count = 100;
   if(count > MaxCandles)
      count = MaxCandles;
   long startPos = GetJsonInteger(line, "start_pos");
   if(startPos < 0)
      startPos = 0;

   // start_pos counts back from the forming bar; the copy comes oldest first.
   MqlRates rates[];
   int copied = CopyRates(symbol, timeframe, (int)startPos, (int)count, rates);
   if(copied <= 0)
      return ErrorReply(id, "Failed to get candles for " + symbol);

   string data = "[";
   for(int i = 0; i < copied; i++)
   {
      if(i > 0)
         StringAdd(data, ",");
      StringAdd(data, CandleJson(rates[i]));
   }
   StringAdd(data, "]");
   return OkReply(id, data);
}

string SendOrderResponse(const string id, const string line)
{
   string symbol = GetJsonString(line, "symbol");
   string type = GetJsonString(line, "type");
   double volume = GetJsonNumber(line, "volume");
   double stopLoss = GetJsonNumber(line, "stop_loss");
   double takeProfit = GetJsonNumber(line, "take_profit");
   string comment = GetJsonString(line, "comment");
   double price = GetJsonNumber(line, "price");
   if(comment == "")
      comment = "kavrix";

   double step = SymbolInfoDouble(symbol, SYMBOL_VOLUME_STEP);
   if(step > 0)
      volume = step * MathRound(volume / step);
   volume = MathMax(SymbolInfoDouble(symbol, SYMBOL_VOLUME_MIN), MathMin(SymbolInfoDouble(symbol, SYMBOL_VOLUME_MAX), volume));
   volume = NormalizeDouble(volume, 2);

   PrepareTrade();
   bool sent = false;
   if(type == "buy")
      sent = trade.Buy(volume, symbol, 0.0, stopLoss, takeProfit, comment);
   else if(type == "sell")
      sent = trade.Sell(volume, symbol, 0.0, stopLoss, takeProfit, comment);
   else if(type == "buy_limit")
   {
      if(price <= 0)
         price = SymbolInfoDouble(symbol, SYMBOL_ASK);
      sent = trade.BuyLimit(volume, price, symbol, stopLoss, takeProfit, ORDER_TIME_GTC, 0, comment);
   }
   else if(type == "sell_limit")
   {
      if(price <= 0)
         price = SymbolInfoDouble(symbol, SYMBOL_BID);
      sent = trade.SellLimit(volume, price, symbol, stopLoss, takeProfit, ORDER_TIME_GTC, 0, comment);
   }
   else
      return ErrorReply(id, "Unknown order type: " + type);

   if(!TradeDone(sent))
      return ErrorReply(id, TradeFailure("Order failed"));

   ulong ticket = FindExpertPosition(symbol);
   if(ticket == 0)
      ticket = trade.ResultOrder();
   string data = "{\"ticket\":" + IntegerToString((long)ticket) +
                 ",\"order_id\":\"" + IntegerToString((long)ticket) +
                 "\",\"price\":" + DoubleToString(trade.ResultPrice(), 5) +
                 ",\"volume\":" + DoubleToString(volume, 2) + "}";
   return OkReply(id, data);
}

string ClosedPositionJson(const ulong ticket, const double profit, const double swap)
{
   return "{\"ticket\":" + IntegerToString((long)ticket) +
          ",\"closed\":true,\"profit\":" + DoubleToString(profit, 2) +
          ",\"swap\":" + DoubleToString(swap, 2) + "}";
}

string ClosePositionResponse(const string id, const string line)
{
   long ticket = GetJsonInteger(line, "ticket");
   string symbol = GetJsonString(line, "symbol");
   PrepareTrade();
   Print("ClosePosition request: ticket=" + IntegerToString(ticket) + " symbol=" + symbol);

   if(ticket > 0 && PositionSelectByTicket((ulong)ticket))
   {
      double profit = PositionGetDouble(POSITION_PROFIT);
      double swap = PositionGetDouble(POSITION_SWAP);
      if(TradeDone(trade.PositionClose((ulong)ticket, TRADE_DEVIATION)))
         return OkReply(id, ClosedPositionJson((ulong)ticket, profit, swap));
   }

   // The ticket the desk stored may not be the position's own: fall back to
   // this expert's position on the symbol.
   if(symbol != "")
   {
      ulong found = FindExpertPosition(symbol);
      if(found != 0 && PositionSelectByTicket(found))
      {
         double profit = PositionGetDouble(POSITION_PROFIT);
         double swap = PositionGetDouble(POSITION_SWAP);
         if(TradeDone(trade.PositionClose(found, TRADE_DEVIATION)))
            return OkReply(id, ClosedPositionJson(found, profit, swap));
         return ErrorReply(id, TradeFailure("Close failed"));
      }
   }
   return ErrorReply(id, "No position found for ticket " + IntegerToString(ticket) + " / symbol " + symbol);
}

string ClosePartialResponse(const string id, const string line)
{
   long ticket = GetJsonInteger(line, "ticket");
   double volume = GetJsonNumber(line, "volume");
   PrepareTrade();
   Print("ClosePartial request: ticket=" + IntegerToString(ticket) + " volume=" + DoubleToString(volume, 2));

   if(ticket > 0 && PositionSelectByTicket((ulong)ticket))
   {
      string symbol = PositionGetString(POSITION_SYMBOL);
      double positionVolume = PositionGetDouble(POSITION_VOLUME);
      double profit = PositionGetDouble(POSITION_PROFIT);
      double closeVolume = MathMin(volume, positionVolume);
      double step = SymbolInfoDouble(symbol, SYMBOL_VOLUME_STEP);
      if(step > 0)
         closeVolume = step * MathRound(closeVolume / step);
      double minVolume = SymbolInfoDouble(symbol, SYMBOL_VOLUME_MIN);
      if(closeVolume < minVolume)
         closeVolume = minVolume;
      if(!TradeDone(trade.PositionClosePartial((ulong)ticket, closeVolume, TRADE_DEVIATION)))
         return ErrorReply(id, TradeFailure("Partial close failed"));
      double share = positionVolume > 0 ? closeVolume / positionVolume : 0.0;
      string data = "{\"ticket\":" + IntegerToString(ticket) +
                    ",\"closed_volume\":" + DoubleToString(closeVolume, 2) +
                    ",\"remaining_volume\":" + DoubleToString(positionVolume - closeVolume, 2) +
                    ",\"profit\":" + DoubleToString(profit * share, 2) + "}";
      return OkReply(id, data);
   }
   return ErrorReply(id, "No position found for ticket " + IntegerToString(ticket));
}

string PositionJson(const ulong ticket)
{
   string type = PositionGetInteger(POSITION_TYPE) == POSITION_TYPE_BUY ? "buy" : "sell";
   return "{\"ticket\":" + IntegerToString((long)ticket) +
          ",\"symbol\":" + JsonText(PositionGetString(POSITION_SYMBOL)) +
          ",\"type\":\"" + type +
          "\",\"volume\":" + DoubleToString(PositionGetDouble(POSITION_VOLUME), 2) +
          ",\"price\":" + DoubleToString(PositionGetDouble(POSITION_PRICE_OPEN), 5) +
          ",\"sl\":" + DoubleToString(PositionGetDouble(POSITION_SL), 5) +
          ",\"tp\":" + DoubleToString(PositionGetDouble(POSITION_TP), 5) +
          ",\"profit\":" + DoubleToString(PositionGetDouble(POSITION_PROFIT), 2) + "}";
}

string GetPositionsResponse(const string id)
{
   string data = "[";
   int written = 0;
   int total = PositionsTotal();
   for(int i = 0; i < total; i++)
   {
      ulong ticket = PositionGetTicket(i);
      if(ticket == 0 || PositionGetInteger(POSITION_MAGIC) != EXPERT_MAGIC)
         continue;
      if(written > 0)
         StringAdd(data, ",");
      StringAdd(data, PositionJson(ticket));
      written++;
   }
   StringAdd(data, "]");
   return OkReply(id, data);
}

string GetSymbolsResponse(const string id)
{
   string data = "[";
   int written = 0;
   int total = SymbolsTotal(true);
   for(int i = 0; i < total; i++)
   {
      string name = SymbolName(i, true);
      if(StringLen(name) > 15)
         continue;
      if(written > 0)
         StringAdd(data, ",");
      StringAdd(data, JsonText(name));
      written++;
   }
   StringAdd(data, "]");
   return OkReply(id, data);
}

// Calendar figures come scaled by a million; LONG_MIN means none.
string CalendarFigure(const long raw)
{
   if(raw == LONG_MIN)
      return "null";
   return DoubleToString(raw / 1000000.0, 3);
}

string CalendarEventJson(const MqlCalendarValue &value, const string currency, const string impact, const string name)
{
   return "{\"time\":\"" + TimeText(value.time) +
          "\",\"currency\":" + JsonText(currency) +
          ",\"impact\":\"" + impact +
          "\",\"name\":" + JsonText(name) +
          ",\"actual\":" + CalendarFigure(value.actual_value) +
          ",\"forecast\":" + CalendarFigure(value.forecast_value) +
          ",\"previous\":" + CalendarFigure(value.prev_value) + "}";
}

string GetCalendarEventsResponse(const string id, const string line)
{
   long hoursAhead = GetJsonInteger(line, "hours_ahead");
   long hoursBack = GetJsonInteger(line, "hours_back");
   if(hoursAhead <= 0)
      hoursAhead = 4;
   if(hoursBack <= 0)
      hoursBack = 1;
   datetime serverNow = TimeTradeServer();
   datetime windowStart = (datetime)((long)serverNow - hoursBack * 3600);
   datetime windowEnd = (datetime)((long)serverNow + hoursAhead * 3600);

   MqlCalendarValue values[];
   ResetLastError();
   if(!CalendarValueHistory(values, windowStart, windowEnd))
   {
      int code = GetLastError();
      if(code == 4004) // nothing in the window
         return OkReply(id, "[]");
      return ErrorReply(id, "CalendarValueHistory failed: " + IntegerToString(code));
   }
   int count = ArraySize(values);
   if(count == 0)
      return OkReply(id, "[]");

   string events = "";
   int written = 0;
   for(int i = 0; i < count; i++)
   {
      MqlCalendarEvent info;
      if(!CalendarEventById(values[i].event_id, info))
         continue;
      MqlCalendarCountry country;
      if(!CalendarCountryById(info.country_id, country))
         continue;
      string impact = "low";
      if(info.importance == CALENDAR_IMPORTANCE_MODERATE)
         impact = "medium";
      else if(info.importance == CALENDAR_IMPORTANCE_HIGH)
         impact = "high";
      if(written > 0)
         StringAdd(events, ",");
      StringAdd(events, CalendarEventJson(values[i], country.currency, impact, info.name));
      written++;
   }
   long gmtOffset = (long)TimeTradeServer() - (long)TimeGMT();
   return OkReply(id, "{\"gmt_offset\":" + IntegerToString(gmtOffset) + ",\"events\":[" + events + "]}");
}

//+------------------------------------------------------------------+
//| Chart drawing: everything lands on this expert's own chart.      |
//| "EW_" names the wave overlay, "TM_" the trade markers, so each   |
//| family can be cleared on its own.                                |
//+------------------------------------------------------------------+
color ColorNameToColor(const string name)
{
   if(name == "white")         return clrWhite;
   if(name == "lime")          return clrLime;
   if(name == "red")           return clrRed;
   if(name == "yellow")        return clrYellow;
   if(name == "cyan")          return clrCyan;
   if(name == "magenta")       return clrMagenta;
   if(name == "gold")          return clrGold;
   if(name == "orangered")     return clrOrangeRed;
   if(name == "darkgoldenrod") return clrDarkGoldenrod;
   if(name == "dimgray")       return clrDimGray;
   if(name == "forestgreen")   return clrForestGreen;
   if(name == "dodgerblue")    return clrDodgerBlue;
   // The desk's wave overlay colours its trend lines with these three.
   if(name == "limegreen")     return clrLimeGreen;
   if(name == "tomato")        return clrTomato;
   if(name == "gray")          return clrGray;
   return clrWhite;
}

ENUM_LINE_STYLE StyleNameToStyle(const string name)
{
   if(name == "dash")    return STYLE_DASH;
   if(name == "dot")     return STYLE_DOT;
   if(name == "dashdot") return STYLE_DASHDOT;
   return STYLE_SOLID;
}

int DegreeToFontSize(const string degree)
{
   if(degree == "primary")      return 14;
   if(degree == "intermediate") return 11;
   if(degree == "minor")        return 9;
   return 11;
}

color DegreeToColor(const string degree)
{
   if(degree == "primary")      return clrWhite;
   if(degree == "intermediate") return clrDodgerBlue;
   if(degree == "minor")        return clrDarkGray;
   return clrDodgerBlue;
}

double DegreeToOffsetMult(const string degree)
{
   if(degree == "primary")      return 2.0;
   if(degree == "intermediate") return 1.5;
   if(degree == "minor")        return 1.0;
   return 1.5;
}

string DegreePrefixChar(const string degree)
{
   if(degree == "primary")      return "P";
   if(degree == "intermediate") return "I";
   if(degree == "minor")        return "M";
   return "U";
}

// Deletes from the last object down, so the indices still to visit stay valid.
int ClearObjectsWithPrefix(const string prefix)
{
   int cleared = 0;
   for(int i = ObjectsTotal(0, -1, -1) - 1; i >= 0; i--)
   {
      string name = ObjectName(0, i, -1, -1);
      if(StringFind(name, prefix) == 0 && ObjectDelete(0, name))
         cleared++;
   }
   if(cleared > 0)
      ChartRedraw(0);
   return cleared;
}

int ClearElliottWaveObjects()
{
   return ClearObjectsWithPrefix("EW_");
}

int ClearTradeMarkerObjects()
{
   return ClearObjectsWithPrefix("TM_");
}

// The latest 14-period ATR of the chart, or 100 points when it cannot be read.
double ChartAtr()
{
   if(atrHandle == INVALID_HANDLE)
      atrHandle = iATR(_Symbol, _Period, 14);
   if(atrHandle != INVALID_HANDLE)
   {
      double values[];
      if(CopyBuffer(atrHandle, 0, 0, 1, values) == 1 && values[0] > 0)
         return values[0];
   }
   return 100 * SymbolInfoDouble(_Symbol, SYMBOL_POINT);
}

bool CreateText(const string name, const datetime t, const double price, const string text, const string font,
                const int size, const color clr, const ENUM_ANCHOR_POINT anchor)
{
   if(!ObjectCreate(0, name, OBJ_TEXT, 0, t, price))
      return false;
   ObjectSetString(0, name, OBJPROP_TEXT, text);
   ObjectSetString(0, name, OBJPROP_FONT, font);
   ObjectSetInteger(0, name, OBJPROP_FONTSIZE, size);
   ObjectSetInteger(0, name, OBJPROP_COLOR, clr);
   ObjectSetInteger(0, name, OBJPROP_ANCHOR, anchor);
   return true;
}

bool CreateHorizontalLine(const string name, const double price, const color clr, const ENUM_LINE_STYLE style,
                          const int width, const string text)
{
   if(!ObjectCreate(0, name, OBJ_HLINE, 0, 0, price))
      return false;
   ObjectSetInteger(0, name, OBJPROP_COLOR, clr);
   ObjectSetInteger(0, name, OBJPROP_STYLE, style);
   ObjectSetInteger(0, name, OBJPROP_WIDTH, width);
   ObjectSetInteger(0, name, OBJPROP_BACK, true);
   if(text != "")
      ObjectSetString(0, name, OBJPROP_TEXT, text);
   return true;
}

bool CreateTrendLine(const string name, const datetime t1, const double p1, const datetime t2, const double p2,
                     const color clr, const ENUM_LINE_STYLE style, const bool rayRight, const bool back,
                     const string tooltip)
{
   if(!ObjectCreate(0, name, OBJ_TREND, 0, t1, p1, t2, p2))
      return false;
   ObjectSetInteger(0, name, OBJPROP_COLOR, clr);
   ObjectSetInteger(0, name, OBJPROP_STYLE, style);
   ObjectSetInteger(0, name, OBJPROP_WIDTH, 1);
   ObjectSetInteger(0, name, OBJPROP_RAY_RIGHT, rayRight);
   ObjectSetInteger(0, name, OBJPROP_BACK, back);
   if(tooltip != "")
      ObjectSetString(0, name, OBJPROP_TOOLTIP, tooltip);
   return true;
}

bool CreateArrow(const string name, const datetime t, const double price, const int code, const color clr,
                 const string tooltip)
{
   if(!ObjectCreate(0, name, OBJ_ARROW, 0, t, price))
      return false;
   ObjectSetInteger(0, name, OBJPROP_ARROWCODE, code);
   ObjectSetInteger(0, name, OBJPROP_COLOR, clr);
   ObjectSetInteger(0, name, OBJPROP_WIDTH, 2);
   ObjectSetString(0, name, OBJPROP_TOOLTIP, tooltip);
   return true;
}

string DrawWavesResponse(const string id, const string line)
{
   int cleared = ClearElliottWaveObjects();
   double atr = ChartAtr();
   int digits = (int)SymbolInfoInteger(_Symbol, SYMBOL_DIGITS);
   int drawn = 0;
   string body;

   int waves = GetJsonArrayContent(line, "waves", body);
   for(int i = 0; i < waves; i++)
   {
      string wave = GetNthJsonObject(body, i);
      string label = GetJsonString(wave, "label");
      double price = GetJsonNumber(wave, "price");
      if(label == "" || price <= 0)
         continue;
      string degree = GetJsonString(wave, "degree");
      bool isHigh = GetJsonFlag(wave, "is_high");
      string key = label;
      StringReplace(key, "(", "");
      StringReplace(key, ")", "");
      double offset = atr * DegreeToOffsetMult(degree);
      if(CreateText("EW_" + DegreePrefixChar(degree) + "_" + key, StringToTime(GetJsonString(wave, "time")),
                    isHigh ? price + offset : price - offset, label, degree == "primary" ? "Arial Bold" : "Arial",
                    DegreeToFontSize(degree), DegreeToColor(degree), isHigh ? ANCHOR_LOWER : ANCHOR_UPPER))
         drawn++;
   }

   int levels = GetJsonArrayContent(line, "fib_levels", body);
   for(int i = 0; i < levels; i++)
   {
      string level = GetNthJsonObject(body, i);
      string label = GetJsonString(level, "label");
      double price = GetJsonNumber(level, "price");
      if(price <= 0)
         continue;
      int width = (int)GetJsonInteger(level, "width");
      if(width <= 0)
         width = 1;
      string key = label;
      StringReplace(key, ".", "");
      StringReplace(key, "%", "");
      StringReplace(key, " ", "_");
      if(CreateHorizontalLine("EW_FIB_" + key, price, ColorNameToColor(GetJsonString(level, "color")),
                              StyleNameToStyle(GetJsonString(level, "style")), width,
                              label + " (" + DoubleToString(price, digits) + ")"))
         drawn++;
   }

   int lines = GetJsonArrayContent(line, "trendlines", body);
   for(int i = 0; i < lines; i++)
   {
      string trend = GetNthJsonObject(body, i);
      double price1 = GetJsonNumber(trend, "price1");
      double price2 = GetJsonNumber(trend, "price2");
      if(price1 <= 0 || price2 <= 0)
         continue;
      if(CreateTrendLine("EW_TREND_" + IntegerToString(i), StringToTime(GetJsonString(trend, "time1")), price1,
                         StringToTime(GetJsonString(trend, "time2")), price2,
                         ColorNameToColor(GetJsonString(trend, "color")), StyleNameToStyle(GetJsonString(trend, "style")),
                         true, false, ""))
         drawn++;
   }

   string zone = GetJsonObjectContent(line, "golden_zone");
   if(zone != "")
   {
      double low = GetJsonNumber(zone, "price_low");
      double high = GetJsonNumber(zone, "price_high");
      string timeStart = GetJsonString(zone, "time_start");
      string timeEnd = GetJsonString(zone, "time_end");
      if(low > 0 && high > 0)
      {
         if(CreateHorizontalLine("EW_GZ_LO", low, clrLime, STYLE_SOLID, 2, ""))
            drawn++;
         if(CreateHorizontalLine("EW_GZ_HI", high, clrRed, STYLE_SOLID, 2, ""))
            drawn++;
         if(timeStart != "" && timeEnd != "" &&
            ObjectCreate(0, "EW_GZ_BG", OBJ_RECTANGLE, 0, StringToTime(timeStart), low, StringToTime(timeEnd), high))
         {
            ObjectSetInteger(0, "EW_GZ_BG", OBJPROP_COLOR, clrForestGreen);
            ObjectSetInteger(0, "EW_GZ_BG", OBJPROP_FILL, true);
            ObjectSetInteger(0, "EW_GZ_BG", OBJPROP_BACK, true);
            drawn++;
         }
      }
   }

   ChartRedraw(0);
   return OkReply(id, "{\"drawn\":" + IntegerToString(drawn) + ",\"cleared\":" + IntegerToString(cleared) + "}");
}

string ClearWavesResponse(const string id)
{
   return OkReply(id, "{\"cleared\":" + IntegerToString(ClearElliottWaveObjects()) + "}");
}

string SignedMoney(const double amount)
{
   return (amount >= 0 ? "+" : "") + DoubleToString(amount, 2);
}

int DrawEntryMarker(const string marker, const string shortId, const datetime t, const double price, const int digits)
{
   int drawn = 0;
   bool buy = GetJsonString(marker, "action") == "buy";
   double lots = GetJsonNumber(marker, "lot_size");
   string strategy = GetJsonString(marker, "strategy");
   string tooltip = (buy ? "BUY" : "SELL") + " @ " + DoubleToString(price, digits);
   if(lots > 0)
      tooltip += " | " + DoubleToString(lots, 2) + " lot";
   if(strategy != "")
      tooltip += " | " + strategy;
   string arrow = "TM_EN_" + shortId;
   if(CreateArrow(arrow, t, price, buy ? 233 : 234, buy ? clrDodgerBlue : clrOrangeRed, tooltip))
   {
      ObjectSetInteger(0, arrow, OBJPROP_ANCHOR, buy ? ANCHOR_TOP : ANCHOR_BOTTOM);
      drawn++;
   }

   datetime lineEnd = t + 5 * PeriodSeconds(_Period);
   double stopLoss = GetJsonNumber(marker, "stop_loss");
   if(stopLoss > 0 && CreateTrendLine("TM_SL_" + shortId, t, stopLoss, lineEnd, stopLoss, clrRed, STYLE_DOT, false,
                                      true, "SL: " + DoubleToString(stopLoss, digits)))
      drawn++;
   double takeProfit = GetJsonNumber(marker, "take_profit");
   if(takeProfit > 0 && CreateTrendLine("TM_TP_" + shortId, t, takeProfit, lineEnd, takeProfit, clrLime, STYLE_DOT,
                                        false, true, "TP: " + DoubleToString(takeProfit, digits)))
      drawn++;
   return drawn;
}

int DrawExitMarker(const string marker, const string shortId, const datetime t, const double price, const int digits)
{
   int drawn = 0;
   double profit = GetJsonNumber(marker, "profit");
   bool win = profit > 0;
   string reason = GetJsonString(marker, "reason");
   string tooltip = "EXIT @ " + DoubleToString(price, digits) + " | P/L: " + SignedMoney(profit) + "$";
   if(reason != "")
      tooltip += " | " + reason;
   if(CreateArrow("TM_EX_" + shortId, t, price, 251, win ? clrLime : clrRed, tooltip))
      drawn++;
   double shift = MathAbs(price) * 0.0005;
   if(CreateText("TM_PL_" + shortId, t, win ? price + shift : price - shift, SignedMoney(profit), "Arial Bold", 8,
                 win ? clrLime : clrRed, win ? ANCHOR_LOWER : ANCHOR_UPPER))
      drawn++;
   return drawn;
}

string DrawTradesResponse(const string id, const string line)
{
   int cleared = ClearTradeMarkerObjects();
   int digits = (int)SymbolInfoInteger(_Symbol, SYMBOL_DIGITS);
   int drawn = 0;
   string body;

   int markers = GetJsonArrayContent(line, "markers", body);
   for(int i = 0; i < markers; i++)
   {
      string marker = GetNthJsonObject(body, i);
      double price = GetJsonNumber(marker, "price");
      string timeText = GetJsonString(marker, "time");
      if(price <= 0 || timeText == "")
         continue;
      string shortId = StringSubstr(GetJsonString(marker, "trade_id"), 0, 8);
      string kind = GetJsonString(marker, "marker_type");
      datetime t = StringToTime(timeText);
      if(kind == "entry")
         drawn += DrawEntryMarker(marker, shortId, t, price, digits);
      else if(kind == "exit")
         drawn += DrawExitMarker(marker, shortId, t, price, digits);
   }

   int connectors = GetJsonArrayContent(line, "connectors", body);
   for(int i = 0; i < connectors; i++)
   {
      string connector = GetNthJsonObject(body, i);
      double entryPrice = GetJsonNumber(connector, "entry_price");
      double exitPrice = GetJsonNumber(connector, "exit_price");
      if(entryPrice <= 0 || exitPrice <= 0)
         continue;
      string shortId = StringSubstr(GetJsonString(connector, "trade_id"), 0, 8);
      bool win = GetJsonFlag(connector, "is_win");
      if(CreateTrendLine("TM_CONN_" + shortId, StringToTime(GetJsonString(connector, "entry_time")), entryPrice,
                         StringToTime(GetJsonString(connector, "exit_time")), exitPrice, win ? clrLime : clrRed,
                         STYLE_DASH, false, true, "Trade " + shortId + (win ? " (WIN)" : " (LOSS)")))
         drawn++;
   }

   ChartRedraw(0);
   return OkReply(id, "{\"drawn\":" + IntegerToString(drawn) + ",\"cleared\":" + IntegerToString(cleared) + "}");
}

string ClearTradesResponse(const string id)
{
   return OkReply(id, "{\"cleared\":" + IntegerToString(ClearTradeMarkerObjects()) + "}");
}
//+------------------------------------------------------------------+
