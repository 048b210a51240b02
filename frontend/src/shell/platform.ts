// The host's operating system as the page tells it: "windows", "macos" or "linux".

export type HostPlatform = 'windows' | 'macos' | 'linux';

/** The operating system guessed from the browser's platform string. */
export function guessPlatform(): HostPlatform {
  const nav = typeof navigator !== 'undefined' ? navigator : undefined;
  const p = (nav?.platform || nav?.userAgent || '').toLowerCase();
  if (p.includes('mac')) return 'macos';
  if (p.includes('win')) return 'windows';
  return 'linux';
}

/**
 * The platform of the document (`data-platform`) once the editor view has set it, else the
 * guess. Views that mount before the editor view's own effects ran read the same answer.
 */
export function hostPlatform(): string {
  const set = typeof document !== 'undefined' ? document.documentElement?.dataset?.platform : undefined;
  return set || guessPlatform();
}
