// The one module that knows the host the page runs in. The host places a
// per-run invocation key in the page's head; a command goes out as
// POST /ipc/<command> carrying that key, and events come back over the
// host's event stream. The key lives only in this module's memory.

const KEY_META = 'meta[name="kavrix-invoke-key"]';

let invokeKey: string | undefined;

function key(): string {
  invokeKey ??= document.querySelector<HTMLMetaElement>(KEY_META)?.content ?? "";
  return invokeKey;
}

type Answer = { ok: true; value: unknown } | { ok: false; error: string };

function isAnswer(body: unknown): body is Answer {
  return typeof body === "object" && body !== null && typeof (body as { ok?: unknown }).ok === "boolean";
}

// Resolves to the command's result; rejects with a text: the command's own
// error, the host's refusal, or the network failure.
export async function invoke(command: string, args: object): Promise<unknown> {
  let response: Response;
  try {
    response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Kavrix-Key": key() },
      body: JSON.stringify(args),
      credentials: "same-origin",
    });
  } catch (err) {
    throw err instanceof Error ? err.message : String(err);
  }
  let body: unknown;
  try {
    body = await response.json();
  } catch {
    body = undefined;
  }
  if (!isAnswer(body)) throw `${command}: the host answered ${response.status} ${response.statusText}`.trim();
  if (!body.ok) throw body.error;
  return body.value;
}

// The address of the host's event stream.
export function eventStreamUrl(): string {
  return `/events?key=${encodeURIComponent(key())}`;
}

// Whether the page is served by a host at all (a host writes the key).
export function hostPresent(): boolean {
  return document.querySelector(KEY_META) !== null;
}
