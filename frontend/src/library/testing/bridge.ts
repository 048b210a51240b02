// The native side as the library tests script it: each command answers through a handler
// (none answers null), and every call is recorded.
export const handlers = new Map<string, (args: Record<string, unknown>) => unknown>();
export const calls: { name: string; args: Record<string, unknown> }[] = [];

export const bridgeModule = {
  invoke: async (name: string, args: Record<string, unknown> = {}) => {
    calls.push({ name, args });
    const h = handlers.get(name);
    return h ? h(args) : null;
  },
  listen: async () => () => {},
  capabilities: {},
};

export function resetBridge(): void {
  handlers.clear();
  calls.length = 0;
}

/** Channels the code under test created, so a test can send on them. */
export const channels: { onmessage?: (m: unknown) => void }[] = [];
class FakeChannel {
  constructor(public onmessage?: (m: unknown) => void) {
    channels.push(this);
  }
  close() {}
}
Object.assign(bridgeModule, { Channel: FakeChannel });
