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
    options?: { headers?: Record<string, string>; into?: (length: number) => ArrayBuffer | null; onResponse?: () => void },
  ): Promise<T>;
  export function listen<T>(event: string, handler: (event: NativeEvent<T>) => void): Promise<Unlisten>;
  /** A channel passed as a command argument; the editor sends ordered messages on it. */
  export class Channel<T = unknown> {
    constructor(onmessage?: (message: T) => void);
    readonly id: number;
    close(): void;
  }
}
