// The page's only way to the core. The host serving the page places a per-run
// invocation key in a meta tag; commands go out as POST /ipc/<command> with that
// key, events come back over one Server-Sent Events stream. Nothing else in the
// page knows which host it runs in.

const KEY_META = 'meta[name="kavrix-invoke-key"]';

let invokeKey: string | undefined;

function key(): string {
  if (invokeKey === undefined) {
    invokeKey = document.querySelector<HTMLMetaElement>(KEY_META)?.content ?? "";
  }
  return invokeKey;
}

type Answer = { ok: true; value: unknown } | { ok: false; error: string };

// Resolves to the command's result; rejects with the command's error text.
export async function invoke<T = unknown>(command: string, args: object = {}): Promise<T> {
  let answer: Answer;
  try {
    const response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Kavrix-Key": key() },
      body: JSON.stringify(args),
      credentials: "same-origin",
    });
    answer = (await response.json()) as Answer;
  } catch (err) {
    console.warn(`[kavrix] ${command} failed:`, err);
    throw err instanceof Error ? err.message : String(err);
  }
  if (!answer.ok) {
    console.warn(`[kavrix] ${command} failed:`, answer.error);
    throw answer.error;
  }
  return answer.value as T;
}

export type CoreEvent<T> = { event: string; payload: T };
export type Unlisten = () => void;

let source: EventSource | undefined;

// Subscribes to a core event; resolves to the function that ends the subscription.
export async function listen<T = unknown>(event: string, handler: (e: CoreEvent<T>) => void): Promise<Unlisten> {
  source ??= new EventSource(`/events?key=${encodeURIComponent(key())}`);
  const listener = (message: MessageEvent<string>) => {
    handler({ event, payload: JSON.parse(message.data) as T });
  };
  source.addEventListener(event, listener);
  return () => source?.removeEventListener(event, listener);
}

if (document.querySelector(KEY_META)) {
  console.info("[kavrix] running against the desktop core over IPC");
}
