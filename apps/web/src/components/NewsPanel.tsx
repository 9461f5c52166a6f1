import { Newspaper } from "lucide-react";
import { CommandError } from "@/components/ui/command-error";
import { ScrollArea } from "@/components/ui/scroll-area";
import { Switch } from "@/components/ui/switch";
import { cn } from "@/lib/utils";
import { useAgentStore } from "@/stores/agent";
import { useSettingsStore } from "@/stores/settings";

import type { CalendarEvent } from "@/stores/agent";

export type { CalendarEvent };

const TICKER_ITEMS = 8;
const OTHER_ROWS = 8;
const SEPARATOR = "     •     ";

export function ImpactDot({ impact }: { impact?: string }) {
  return (
    <span
      data-testid="impact-dot"
      data-impact={impact}
      className={cn(
        "inline-block h-2 w-2 shrink-0 rounded-full",
        impact === "high" ? "bg-red-500" : impact === "medium" ? "bg-yellow-400" : "bg-gray-400",
      )}
    />
  );
}

const present = (v: number | null | undefined): v is number => v !== null && v !== undefined;

export function tickerItem(e: CalendarEvent): string {
  const head = `${e.impact === "high" ? "⚠ " : ""}${e.currency ?? ""} ${e.name ?? ""}`;
  if (present(e.actual)) return `${head} — Actual: ${e.actual}`;
  if (present(e.forecast)) return `${head} — Forecast: ${e.forecast}`;
  return head;
}

export function tickerText(events: CalendarEvent[]): string {
  return events.slice(0, TICKER_ITEMS).map(tickerItem).join(SEPARATOR);
}

// The time of day: the second blank-separated part, or the whole text.
export function timeOfDay(time: string): string {
  const first = time.indexOf(" ");
  if (first < 0) return time;
  const rest = time.slice(first + 1);
  const second = rest.indexOf(" ");
  return second < 0 ? rest : rest.slice(0, second);
}

export function NewsTicker({ events }: { events: CalendarEvent[] }) {
  if (events.length === 0) return null;
  const text = tickerText(events);
  return (
    <div
      data-testid="news-ticker"
      className="relative overflow-hidden whitespace-pre text-xs text-orange-400 [mask-image:linear-gradient(to_right,transparent,black_10%,black_90%,transparent)]"
    >
      <div className="inline-block animate-ticker">{`${text}${SEPARATOR}${text}`}</div>
    </div>
  );
}

export function NewsEventRow({ event }: { event: CalendarEvent }) {
  return (
    <div data-testid="news-row" data-impact={event.impact} className="flex items-center gap-2 py-0.5 text-[11px]">
      <ImpactDot impact={event.impact} />
      <span data-testid="news-time" className="font-mono text-muted-foreground">{timeOfDay(event.time ?? "")}</span>
      <span className="font-semibold">{event.currency}</span>
      <span className="min-w-0 flex-1 truncate">{event.name}</span>
      {present(event.actual) && <span data-testid="news-actual" className="font-mono text-profit">{String(event.actual)}</span>}
    </div>
  );
}

// The calendar around now, high-impact first, and the news-filter settings.
export function NewsPanel() {
  const events = useAgentStore((s) => s.calendarEvents);
  const calendarError = useAgentStore((s) => s.calendarError);
  const news = useSettingsStore((s) => s.news);
  const setNews = useSettingsStore((s) => s.setNews);
  if (!news.enabled && events.length === 0) return null;

  const high = events.filter((e) => e.impact === "high");
  const others = events.filter((e) => e.impact !== "high");
  const listed = [...high, ...others.slice(0, OTHER_ROWS)];
  const more = events.length - listed.length;

  return (
    <div data-testid="news-panel" className="space-y-2 rounded-lg border border-border bg-card p-3">
      <div className="flex items-center gap-2">
        <Newspaper className="h-4 w-4 text-primary" />
        <span className="text-sm font-semibold">News</span>
        {high.length > 0 && (
          <span data-testid="high-pill" className="rounded-full bg-red-500/20 px-1.5 text-[10px] font-bold text-red-400">
            {`${high.length} HIGH`}
          </span>
        )}
        <Switch
          aria-label="News filter"
          className="ml-auto"
          checked={news.enabled}
          onCheckedChange={(enabled) => setNews({ enabled })}
        />
      </div>
      <CommandError error={calendarError} />
      <NewsTicker events={events} />
      {news.enabled && (
        <>
          <p className="text-[10px] text-muted-foreground">
            Blocks new trades before high-impact news, closes profitable positions for protection, and trades news surprises.
          </p>
          <div className="flex items-center gap-2 text-xs">
            <label htmlFor="news-impact" className="text-muted-foreground">
              Impact Factor
            </label>
            <input
              id="news-impact"
              data-testid="impact-slider"
              type="range"
              min={0}
              max={50}
              step={1}
              value={news.weight * 100}
              aria-valuenow={news.weight * 100}
              onChange={(e) => setNews({ weight: Math.round(Number(e.target.value)) / 100 })}
              className="flex-1 accent-primary"
            />
            <span data-testid="impact-percent" className="w-10 text-right font-mono">{`${Math.round(200 * news.weight)}%`}</span>
          </div>
        </>
      )}
      {events.length === 0 ? (
        <p className="py-2 text-center text-xs text-muted-foreground">No news for active pairs</p>
      ) : (
        <ScrollArea maxHeight={160}>
          {listed.map((e, i) => (
            <NewsEventRow key={i} event={e} />
          ))}
          {more > 0 && <div data-testid="news-more" className="text-[10px] text-muted-foreground">{`+${more} more`}</div>}
        </ScrollArea>
      )}
      <div className="flex gap-3 text-[10px] text-muted-foreground">
        {(["high", "medium", "low"] as const).map((impact) => (
          <span key={impact} className="flex items-center gap-1">
            <ImpactDot impact={impact} />
            {` ${impact[0].toUpperCase()}${impact.slice(1)}`}
          </span>
        ))}
      </div>
    </div>
  );
}
