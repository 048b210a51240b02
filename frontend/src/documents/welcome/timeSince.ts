// "Just now", "5 minutes ago", "Yesterday" and the like, for recent rows.

function plural(count: number, unit: string): string {
  return `${count} ${unit}${count === 1 ? '' : 's'} ago`;
}

/** `lastOpened` in Unix seconds; `now` in milliseconds. */
export function timeSince(lastOpened: number | null | undefined, now: number = Date.now(), locale?: string): string {
  if (lastOpened === null || lastOpened === undefined || !Number.isFinite(lastOpened)) return 'Unknown';
  const seconds = now / 1000 - lastOpened;
  if (seconds < 60) return 'Just now';
  if (seconds < 3600) return plural(Math.floor(seconds / 60), 'minute');
  if (seconds < 86400) return plural(Math.floor(seconds / 3600), 'hour');
  if (seconds < 2 * 86400) return 'Yesterday';
  if (seconds < 7 * 86400) return `${Math.floor(seconds / 86400)} days ago`;
  return new Date(lastOpened * 1000).toLocaleDateString(locale, { month: 'short', day: 'numeric', year: 'numeric' });
}
