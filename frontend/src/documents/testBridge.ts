// The bridge as the document tests see it: each command answers through a handler the test
// sets; a command without one answers like a command the build does not have.
export type Handler = (args: Record<string, unknown>) => unknown;
export const handlers = new Map<string, Handler>();
export const calls: { name: string; args: Record<string, unknown> }[] = [];

export const testBridge = {
  invoke: async (name: string, args: Record<string, unknown> = {}) => {
    calls.push({ name, args });
    const handler = handlers.get(name);
    if (!handler) throw `Command ${name} is not available in this build`;
    return handler(args);
  },
  listen: async () => () => {},
  capabilities: { sharedBuffers: false, nativePresenter: false },
};
