// The access layer as a module of its own, so browser tests can call it in a
// page served by the real host.
export * from "../src/api/services";
export { listen } from "../src/api/event";
