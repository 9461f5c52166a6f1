// Core events over the host's one event stream, shared by every subscriber.
// Part of the entry: the first screen subscribes at once.

import { eventStreamUrl } from "./host";

export type CoreEvent<T = unknown> = { event: string; payload: T };
export type EventHandler<T = unknown> = (event: CoreEvent<T>) => void;
export type Unlisten = () => void;
// Accepted for the shape of the call; every window of the page gets every event.
export type ListenOptions = { target?: string | { kind: string; label?: string } };

const handlers = new Map<string, Set<EventHandler>>();
let source: EventSource | undefined;
let opened: Promise<void> | undefined;
const attached = new Set<string>();

function deliver(name: string, message: MessageEvent<string>) {
  let payload: unknown = null;
  try {
    payload = message.data === "" ? null : JSON.parse(message.data);
  } catch {
    payload = message.data;
  }
  for (const handler of [...(handlers.get(name) ?? [])]) handler({ event: name, payload });
}

function attach(name: string) {
  if (!source || attached.has(name)) return;
  attached.add(name);
  source.addEventListener(name, (m) => deliver(name, m as MessageEvent<string>));
}

function open(): Promise<void> {
  if (opened) return opened;
  const stream = new EventSource(eventStreamUrl());
  source = stream;
  attached.clear();
  for (const name of handlers.keys()) attach(name);
  opened = new Promise<void>((resolve, reject) => {
    let isOpen = false;
    stream.addEventListener("open", () => {
      isOpen = true;
      resolve();
    });
    stream.addEventListener("error", () => {
      if (isOpen) return; // the stream reconnects by itself
      // Failed before it ever opened: the next subscriber starts afresh.
      stream.close();
      if (source === stream) {
        source = undefined;
        opened = undefined;
      }
      reject(new Error("the event stream could not be opened"));
    });
  });
  return opened;
}

// Subscribes the handler to a core event; resolves to the function that ends
// the subscription once the stream is open.
export async function listen<T = unknown>(
  event: string,
  handler: EventHandler<T>,
  _options?: ListenOptions,
): Promise<Unlisten> {
  const h = handler as EventHandler;
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(h);
  attach(event);
  try {
    await open();
  } catch (err) {
    set.delete(h);
    throw err;
  }
  return () => {
    handlers.get(event)?.delete(h);
  };
}
