// The page bridge as the account tests see it: each command answers through the handler a test
// sets for it (a missing one fails as a command this host lacks), and every call is recorded.
// Tests mock '../bridge' with `bridgeModule`.
type Handler = (args: Record<string, unknown>) => unknown;

export const handlers = new Map<string, Handler>();
export const calls: { name: string; args: Record<string, unknown> }[] = [];

export const bridgeModule = {
  invoke: async (name: string, args: Record<string, unknown> = {}) => {
    calls.push({ name, args });
    const h = handlers.get(name);
    if (!h) throw new Error(`${name} is not available`);
    return h(args);
  },
  listen: async () => () => {},
  capabilities: { sharedBuffers: false, nativePresenter: false },
};

export function resetBridge(): void {
  handlers.clear();
  calls.length = 0;
}

export const callsOf = (name: string) => calls.filter((c) => c.name === name);
