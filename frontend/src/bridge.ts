// Typed access to the page bridge of the hosts (src/host/bridge/bridge.js): the page's one
// way to the native side.
export { Channel, capabilities, invoke, listen } from '@quorvane/bridge';
export type { NativeEvent, Unlisten } from '@quorvane/bridge';
