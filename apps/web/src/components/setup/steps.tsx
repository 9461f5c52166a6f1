import { Download, ExternalLink, FileCode, FolderOpen, Info, Play, Settings, SquareCheck, Square, TriangleAlert, Wifi, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { CopyButton, DownloadButton, InstallButton, SourcePreview } from "./EaControls";

export type WizardStep = { icon: LucideIcon; title: string; content: () => ReactNode };

const MT5_DOWNLOAD_URL = "https://www.metatrader5.com/en/download";

function Steps({ children }: { children: ReactNode }) {
  return <ol className="list-decimal space-y-1.5 pl-5 text-sm text-muted-foreground marker:text-foreground">{children}</ol>;
}

function Box({ title, children, highlight = false }: { title: ReactNode; children: ReactNode; highlight?: boolean }) {
  return (
    <div className={highlight ? "rounded-lg border border-primary/50 bg-primary/5 p-3" : "rounded-lg border border-border p-3"}>
      <div className="mb-2 text-sm font-semibold">{title}</div>
      {children}
    </div>
  );
}

function Note({ children, tone = "info" }: { children: ReactNode; tone?: "info" | "warning" }) {
  const Icon = tone === "warning" ? TriangleAlert : Info;
  return (
    <p className={tone === "warning" ? "flex gap-2 text-sm text-warning" : "flex gap-2 text-sm text-muted-foreground"}>
      <Icon className="mt-0.5 h-4 w-4 shrink-0" />
      <span>{children}</span>
    </p>
  );
}

const B = ({ children }: { children: ReactNode }) => <strong className="font-semibold text-foreground">{children}</strong>;
const M = ({ children }: { children: ReactNode }) => (
  <code className="rounded bg-muted px-1 py-0.5 font-mono text-xs text-foreground">{children}</code>
);

function Ticked({ children }: { children: ReactNode }) {
  return (
    <li className="flex items-center gap-2 text-sm">
      <SquareCheck className="h-4 w-4 text-profit" />
      {children}
    </li>
  );
}

function Unticked({ children }: { children: ReactNode }) {
  return (
    <li className="flex items-center gap-2 text-sm text-muted-foreground">
      <Square className="h-4 w-4" />
      {children}
    </li>
  );
}

export const WIZARD_STEPS: WizardStep[] = [
  {
    icon: Download,
    title: "Install MetaTrader 5",
    content: () => (
      <div className="space-y-3">
        <p className="text-sm text-muted-foreground">
          Download and install MetaTrader 5 from the official website. You can use a demo account or a live account
          from your broker.
        </p>
        <a
          href={MT5_DOWNLOAD_URL}
          target="_blank"
          rel="noopener noreferrer"
          className="inline-flex items-center gap-2 rounded-md bg-primary px-4 py-2 text-sm font-medium text-primary-foreground hover:bg-primary/90"
        >
          Download MetaTrader 5
          <ExternalLink className="h-4 w-4" />
        </a>
        <Note>After installation, open MT5 and log into your account (demo or live).</Note>
      </div>
    ),
  },
  {
    icon: FileCode,
    title: "Get the EA File",
    content: () => (
      <div className="space-y-3">
        <p className="text-sm text-muted-foreground">
          You need the <B>KavrixEA.mq5</B> Expert Advisor file. Choose one of these options:
        </p>
        <Box title="Option A: Install Automatically" highlight>
          <p className="mb-2 text-sm text-muted-foreground">
            Automatically detect your MT5 installation and install the EA. Works on Mac and Windows.
          </p>
          <InstallButton />
        </Box>
        <Box title="Option B: Download the EA file">
          <p className="mb-2 text-sm text-muted-foreground">
            Download KavrixEA.mq5 and place it in your MT5 Experts folder manually.
          </p>
          <DownloadButton />
        </Box>
        <Box
          title={
            <div className="flex items-start justify-between gap-2">
              <span>Option C: Create it manually</span>
              <CopyButton />
            </div>
          }
        >
          <p className="mb-2 text-sm text-muted-foreground">Copy the EA source code and create the file manually:</p>
          <Steps>
            <li>
              Click <B>Copy</B> above to copy the full source code
            </li>
            <li>
              In MT5, press <B>F4</B> to open MetaEditor
            </li>
            <li>
              Click <B>File &gt; New &gt; Expert Advisor</B>, name it <B>KavrixEA</B>
            </li>
            <li>
              Select all the generated code (<B>Ctrl+A</B>) and replace it by pasting (<B>Ctrl+V</B>)
            </li>
            <li>
              Press <B>F7</B> to compile, then close MetaEditor
            </li>
            <li>
              In MT5, drag <B>KavrixEA</B> from the Navigator onto any chart
            </li>
          </Steps>
          <div className="mt-3">
            <SourcePreview />
          </div>
        </Box>
      </div>
    ),
  },
  {
    icon: FolderOpen,
    title: "Place EA in MetaTrader",
    content: () => (
      <div className="space-y-3">
        <p className="text-sm text-muted-foreground">
          You need to place the EA file in MT5's Experts folder. Follow these steps:
        </p>
        <Box title="If you have the .mq5 file:">
          <Steps>
            <li>
              In MT5, go to <B>File → Open Data Folder</B>
            </li>
            <li>
              Navigate to <M>MQL5 → Experts</M>
            </li>
            <li>
              Paste the <B>KavrixEA.mq5</B> file here
            </li>
            <li>
              Go back to MT5 and press <B>Ctrl+Shift+N</B> (or View → Navigator) to refresh
            </li>
          </Steps>
        </Box>
        <Box title="If creating manually from code:">
          <Steps>
            <li>
              In MT5, go to <B>Tools → MetaQuotes Language Editor</B> (or press F4)
            </li>
            <li>
              Click <B>File → New</B> → select "Expert Advisor" → Name it <M>KavrixEA</M>
            </li>
            <li>
              <B>Select all</B> the template code and <B>delete it</B>
            </li>
            <li>
              <B>Paste</B> the copied EA code from Step 2
            </li>
            <li>
              Press <B>Ctrl+F7</B> (Compile) — check for 0 errors in the bottom panel
            </li>
            <li>Switch back to MT5 — the EA will appear in the Navigator under Expert Advisors</li>
          </Steps>
        </Box>
      </div>
    ),
  },
  {
    icon: Settings,
    title: "Enable Algo Trading",
    content: () => (
      <div className="space-y-3">
        <p className="text-sm text-muted-foreground">MT5 blocks automated trading by default. You need to enable it:</p>
        <Steps>
          <li>
            Go to <B>Tools → Options</B> (or Ctrl+O)
          </li>
          <li>
            Click the <B>Expert Advisors</B> tab
          </li>
          <li>
            Check these boxes:
            {/* The EA loads no native library, so DLL imports stay off. */}
            <ul className="mt-1.5 space-y-1">
              <Ticked>Allow algorithmic trading</Ticked>
            </ul>
          </li>
          <li>
            Click <B>OK</B>
          </li>
        </Steps>
        <Note tone="warning">
          Also make sure the "AutoTrading" button in the MT5 toolbar is <B>enabled</B> (it should be green, not red).
        </Note>
      </div>
    ),
  },
  {
    icon: Play,
    title: "Attach EA to a Chart",
    content: () => (
      <div className="space-y-3">
        <p className="text-sm text-muted-foreground">Now attach the EA to any chart so it can communicate with kavrix:</p>
        <Note>
          <B>One chart is enough.</B> The EA services every symbol you trade — additional charts only add failover
          redundancy, not extra capacity.
        </Note>
        <Steps>
          <li>Open any chart in MT5 (e.g. EURUSD)</li>
          <li>
            Open the <B>Navigator</B> panel (Ctrl+N) and expand <B>Expert Advisors</B>
          </li>
          <li>
            Find <B>KavrixEA</B> and drag it onto the chart
          </li>
          <li>
            In the settings dialog that appears, set:
            <dl className="mt-1.5 grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 font-mono text-xs">
              <dt className="text-muted-foreground">ServerHost</dt>
              <dd className="text-foreground">localhost</dd>
              <dt className="text-muted-foreground">ServerPort</dt>
              <dd className="text-foreground">8765</dd>
            </dl>
          </li>
          <li>
            Check <B>"Allow Algo Trading"</B> in the Common tab, then click OK
          </li>
        </Steps>
        <Note>
          You should see a smiley face icon in the top-right corner of the chart. If it's greyed out, Algo Trading is
          disabled.
        </Note>
        <Note tone="warning">
          Make sure every symbol you want to trade is in MT5's Market Watch (<B>Ctrl+M</B>) — the EA can only access
          symbols that are visible there.
        </Note>
      </div>
    ),
  },
  {
    icon: Wifi,
    title: "Verify Connection",
    content: () => (
      <div className="space-y-3">
        <p className="text-sm text-muted-foreground">
          Make sure the kavrix backend is running, then click the button below to test the connection.
        </p>
        <Box title="Checklist before connecting:">
          <ul className="space-y-1.5">
            <Unticked>MetaTrader 5 is open and logged in</Unticked>
            <Unticked>KavrixEA is attached to a chart (smiley face visible)</Unticked>
            <Unticked>AutoTrading is enabled (green icon in toolbar)</Unticked>
            <Unticked>kavrix backend is running (./scripts/run)</Unticked>
          </ul>
        </Box>
        <Note>
          The connection should establish within a few seconds. Check the MT5 Experts tab (Ctrl+Tab) for log messages.
        </Note>
      </div>
    ),
  },
];
