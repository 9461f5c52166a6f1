// The wizard's four actions on the expert advisor. Their state lives only
// while the step that shows them is mounted.

import { Check, Copy, Download, Loader2, X } from "lucide-react";
import { useEffect, useState } from "react";
import { EaService, errorText } from "@/api/services";
import { cn } from "@/lib/utils";

const button =
  "inline-flex items-center justify-center gap-2 rounded-md px-3 py-2 text-sm font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-60";

type InstallResult = { success?: boolean; installed?: number; message?: string };
type InstallState = { state: "idle" | "loading" | "success" | "error"; message: string };

export function installOutcome(result: unknown): InstallState {
  const r = (typeof result === "object" && result !== null ? result : {}) as InstallResult;
  const installed = typeof r.installed === "number" ? r.installed : 0;
  if (r.success === true && installed > 0) {
    return { state: "success", message: r.message || `Installed to ${installed} location(s)` };
  }
  if (r.success === true) return { state: "success", message: "EA is already up to date in all MT5 installations." };
  return { state: "error", message: r.message || "No MT5 installation found. Install MT5 first, then try again." };
}

export function InstallButton() {
  const [install, setInstall] = useState<InstallState>({ state: "idle", message: "" });
  const onClick = async () => {
    setInstall({ state: "loading", message: "" });
    const result = await EaService.install();
    setInstall(installOutcome(result.data));
  };
  return (
    <div className="flex flex-col gap-1.5">
      <button
        type="button"
        disabled={install.state === "loading"}
        onClick={() => void onClick()}
        className={cn(
          button,
          install.state === "success" ? "bg-profit/15 text-profit" : "bg-primary text-primary-foreground hover:bg-primary/90",
        )}
      >
        {install.state === "loading" ? (
          <>
            <Loader2 className="h-4 w-4 animate-spin" />
            {" Installing..."}
          </>
        ) : install.state === "success" ? (
          <>
            <Check className="h-4 w-4" />
            Installed — Restart MT5 to activate
          </>
        ) : (
          <>
            <Download className="h-4 w-4" />
            Install EA to MetaTrader 5
          </>
        )}
      </button>
      {install.message && (
        <p data-testid="install-message" className={cn("text-xs", install.state === "error" ? "text-loss" : "text-profit")}>
          {install.message}
        </p>
      )}
    </div>
  );
}

type DownloadState = "idle" | "saving" | "done" | "error";
const DONE_MS = 4000;
const FAILED_MS = 3000;

export function DownloadButton() {
  const [state, setState] = useState<DownloadState>("idle");
  const [path, setPath] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    if (state !== "done" && state !== "error") return;
    const timer = setTimeout(() => setState("idle"), state === "done" ? DONE_MS : FAILED_MS);
    return () => clearTimeout(timer);
  }, [state]);

  const onClick = async () => {
    setState("saving");
    setFailure(null);
    try {
      const result = await EaService.download();
      const saved = (result.data as { path?: unknown } | null)?.path;
      setPath(typeof saved === "string" ? saved : null);
      setState("done");
    } catch (err) {
      console.error("[download EA]", err);
      setFailure(errorText(err));
      setState("error");
    }
  };

  return (
    <div className="flex flex-col gap-1.5">
      <button
        type="button"
        disabled={state === "saving"}
        onClick={() => void onClick()}
        className={cn(button, "border border-border bg-muted/40 hover:bg-muted", state === "done" && "text-profit", state === "error" && "text-loss")}
      >
        {state === "saving" ? (
          <>
            <Loader2 className="h-4 w-4 animate-spin" />
            {" Saving..."}
          </>
        ) : state === "done" ? (
          <>
            <Check className="h-4 w-4" />
            {" Saved to Downloads"}
          </>
        ) : state === "error" ? (
          <>
            <X className="h-4 w-4" />
            {" Save failed"}
          </>
        ) : (
          <>
            <Download className="h-4 w-4" />
            Download KavrixEA.mq5
          </>
        )}
      </button>
      {state === "done" && path && (
        <p data-testid="download-path" title={path} className="truncate font-mono text-[11px] text-muted-foreground">
          {path}
        </p>
      )}
      {failure && (
        <p data-testid="download-error" className="text-xs text-loss">
          {failure}
        </p>
      )}
    </div>
  );
}

const COPIED_MS = 2000;

// Through the clipboard interface where the page has one, else through a
// selected text area and the document's copy command.
async function copyText(text: string): Promise<void> {
  if (navigator.clipboard?.writeText) {
    await navigator.clipboard.writeText(text);
    return;
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  try {
    area.select();
    if (!document.execCommand("copy")) throw new Error("Copy failed");
  } finally {
    area.remove();
  }
}

export function CopyButton() {
  const [busy, setBusy] = useState(false);
  const [copied, setCopied] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const onClick = async () => {
    setBusy(true);
    setFailure(null);
    try {
      const { data } = await EaService.getSource();
      await copyText(typeof data === "string" ? data : String(data ?? ""));
      setCopied(true);
    } catch (err) {
      console.error("[copy EA source]", err);
      setFailure(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="flex flex-col items-end gap-1">
      <button
        type="button"
        disabled={busy}
        onClick={() => void onClick()}
        className={cn(button, "px-2 py-1 text-xs border border-border hover:bg-muted", copied && "text-profit")}
      >
        {busy ? (
          <Loader2 className="h-3.5 w-3.5 animate-spin" />
        ) : copied ? (
          <>
            <Check className="h-3.5 w-3.5" />
            Copied!
          </>
        ) : (
          <>
            <Copy className="h-3.5 w-3.5" />
            Copy
          </>
        )}
      </button>
      {failure && (
        <p data-testid="copy-error" className="text-right text-xs text-loss">
          {failure}
        </p>
      )}
    </div>
  );
}

const PREVIEW_CHARS = 600;

// The first 600 characters of the source, always as text.
export function SourcePreview() {
  const [preview, setPreview] = useState<{ text: string } | { failure: string } | null>(null);
  useEffect(() => {
    let live = true;
    EaService.getSource().then(
      ({ data }) => live && setPreview({ text: String(data ?? "").slice(0, PREVIEW_CHARS) }),
      (err) => live && setPreview({ failure: errorText(err) }),
    );
    return () => {
      live = false;
    };
  }, []);
  if (!preview) return null;
  if ("failure" in preview) {
    return (
      <p data-testid="source-preview-error" className="text-xs text-loss">
        {preview.failure}
      </p>
    );
  }
  return (
    <div className="relative">
      <pre
        data-testid="source-preview"
        className="thin-scrollbar max-h-40 overflow-y-auto whitespace-pre-wrap break-all rounded border border-border bg-background/70 p-2 font-mono text-[10px] leading-snug text-muted-foreground"
      >
        {preview.text}
        {"..."}
      </pre>
      <div className="pointer-events-none absolute inset-x-0 bottom-0 h-6 rounded-b bg-gradient-to-b from-transparent to-background" />
    </div>
  );
}
