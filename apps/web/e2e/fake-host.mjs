// A recording stand-in for the host, for tests that move the page's clock:
// an init script replaces fetch for /ipc/ and EventSource. It records each
// command with its arguments and the page's clock time, answers a value or an
// error text per command, and emits events. The access layer's own code runs
// unchanged above it.

function install(initial) {
  const answers = { ...initial };
  const calls = [];
  const streams = [];
  const realFetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const url = new URL(typeof input === "string" ? input : input.url, location.href);
    if (!url.pathname.startsWith("/ipc/")) return realFetch(input, init);
    const command = decodeURIComponent(url.pathname.slice(5));
    const args = init?.body ? JSON.parse(init.body) : {};
    calls.push({ command, args, at: Date.now() });
    const answer = answers[command] ?? { error: `Command ${command} not found` };
    const body = "error" in answer ? { ok: false, error: answer.error } : { ok: true, value: answer.value };
    return new Response(JSON.stringify(body), { status: 200, headers: { "Content-Type": "application/json" } });
  };
  class FakeEventSource extends EventTarget {
    constructor(url) {
      super();
      this.url = url;
      this.readyState = 0;
      streams.push(this);
      queueMicrotask(() => {
        this.readyState = 1;
        this.dispatchEvent(new Event("open"));
      });
    }
    close() {
      this.readyState = 2;
    }
  }
  window.EventSource = FakeEventSource;
  window.__fakeHost = {
    calls,
    answers,
    streams,
    emit(event, payload = null) {
      for (const s of streams) {
        if (s.readyState === 1) s.dispatchEvent(new MessageEvent(event, { data: JSON.stringify(payload) }));
      }
    },
  };
}

// Installs the fake into every page of the context, answering `answers`
// ({command: {value} or {error}}) until a test changes them.
export async function installFakeHost(context, answers = {}) {
  await context.addInitScript(install, answers);
}

export const fake = {
  calls: (page) => page.evaluate(() => window.__fakeHost.calls.slice()),
  clear: (page) => page.evaluate(() => void window.__fakeHost.calls.splice(0)),
  answer: (page, command, answer) =>
    page.evaluate(([c, a]) => void (window.__fakeHost.answers[c] = a), [command, answer]),
  emit: (page, event, payload) => page.evaluate(([e, p]) => window.__fakeHost.emit(e, p), [event, payload]),
};

// Lets answers land and the renders they cause run for `ms` of real time,
// moving the page's clock 1 ms at a time for the query cache's hand-offs.
export async function settle(page, ms = 300) {
  for (let waited = 0; waited < ms; waited += 50) {
    await page.waitForTimeout(50);
    await page.clock.runFor(1);
  }
}

// Until `done` holds (at most 5 s of real time); the query cache hands its
// results on through zero-delay timers, which the clock runs 1 ms on.
export async function settleUntil(page, done) {
  for (let i = 0; i < 100 && !(await done()); i++) {
    await page.waitForTimeout(50);
    await page.clock.runFor(1);
  }
}
