// A command that this build does not offer answers "Command NAME is not available in this
// build"; callers report it through their own failure report and keep the page working.
import { errorText } from './commandErrors';

const NOT_AVAILABLE = /^Command (\S+) is not available in this build$/;

/** The command's name when the error says it is not available in this build, else null. */
export function unavailableCommandName(err: unknown): string | null {
  // A failure that wraps another keeps it as its cause.
  for (let e: unknown = err, depth = 0; e !== undefined && depth < 4; depth++) {
    const match = NOT_AVAILABLE.exec(errorText(e).trim());
    if (match) return match[1];
    e = e instanceof Error ? e.cause : undefined;
  }
  return null;
}

export function isCommandUnavailable(err: unknown): boolean {
  return unavailableCommandName(err) !== null;
}

/** A failure's detail, followed by the not-available text when that was the cause. */
export function detailWithUnavailable(detail: string, err: unknown): string {
  const name = unavailableCommandName(err);
  return name ? `${detail} Command ${name} is not available in this build.` : detail;
}
