declare module '@quorvane/bridge' {
  export interface NativeEvent<T> {
    event: string;
    payload: T;
  }
  export type Unlisten = () => void;
  export const capabilities: Readonly<{ sharedBuffers: boolean; nativePresenter: boolean }>;
  export function invoke<T = unknown>(
    name: string,
    args?: unknown,
    options?: { headers?: Record<string, string> },
  ): Promise<T>;
  export function listen<T>(event: string, handler: (event: NativeEvent<T>) => void): Promise<Unlisten>;
}
