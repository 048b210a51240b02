// The bridge as the automation tests see it: each command answers through a handler the test
// sets (a command without one answers null), every call is recorded, and events can be sent
// to the page's listeners.
export type Handler = (args: Record<string, unknown>) => unknown;

export const handlers = new Map<string, Handler>();
export const calls: { name: string; args: Record<string, unknown> }[] = [];
const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();

export function emit(event: string, payload: unknown): void {
  for (const l of listeners.get(event) ?? []) l({ event, payload });
}

export function callNames(): string[] {
  return calls.map((c) => c.name);
}

export function resetFakeBridge(): void {
  handlers.clear();
  calls.length = 0;
}

export const fakeBridge = {
  invoke: async (name: string, args: Record<string, unknown> = {}) => {
    calls.push({ name, args });
    const handler = handlers.get(name);
    return handler ? handler(args) : null;
  },
  listen: async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
    const set = listeners.get(event) ?? new Set();
    set.add(handler);
    listeners.set(event, set);
    return () => void set.delete(handler);
  },
  capabilities: { sharedBuffers: false, nativePresenter: false },
  Channel: class {},
};
