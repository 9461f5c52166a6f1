import { Check, ChevronDown, ChevronRight, type LucideIcon } from "lucide-react";
import { type ReactNode, useEffect, useRef, useState } from "react";

const SAVED_MS = 1500;

// "Saved" for 1.5 s after each change of the watch key, nothing at mount.
export function SavedBadge({ watchKey }: { watchKey: string }) {
  const [visible, setVisible] = useState(false);
  const firstRun = useRef(true);
  useEffect(() => {
    if (firstRun.current) {
      firstRun.current = false;
      return;
    }
    setVisible(true);
    const timer = setTimeout(() => setVisible(false), SAVED_MS);
    return () => clearTimeout(timer);
  }, [watchKey]);
  if (!visible) return null;
  return (
    <span data-testid="saved-badge" className="flex items-center gap-0.5 text-[10px] text-profit">
      <Check className="h-3 w-3" />
      Saved
    </span>
  );
}

type Props = {
  title: string;
  icon: LucideIcon;
  badge?: ReactNode;
  saveKey?: string;
  defaultOpen?: boolean;
  children: ReactNode;
};

export function CollapsibleSection({ title, icon: Icon, badge, saveKey, defaultOpen = false, children }: Props) {
  const [open, setOpen] = useState(defaultOpen);
  return (
    <div className="rounded-lg border border-border bg-card">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex w-full items-center gap-2 px-3 py-2 text-left"
      >
        <Icon className="h-3.5 w-3.5 text-primary" />
        <span className="text-xs font-bold uppercase tracking-wider">{title}</span>
        <span className="ml-auto flex items-center gap-2">
          {saveKey !== undefined && <SavedBadge watchKey={saveKey} />}
          {badge}
          {open ? <ChevronDown className="h-3.5 w-3.5" /> : <ChevronRight className="h-3.5 w-3.5" />}
        </span>
      </button>
      {open && <div className="animate-fade-in px-3 pb-3">{children}</div>}
    </div>
  );
}
