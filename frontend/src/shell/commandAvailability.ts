// A command that this build does not offer answers "Command NAME is not available in this
// build"; callers report it through their own failure report and keep the page working.
import { errorText } from './commandErrors';

const NOT_AVAILABLE = /^Command (\S+) is not available in this build$/;

/** The command's name when the error says it is not available in this build, else null. */
export function unavailableCommandName(err: unknown): string | null {
  const match = NOT_AVAILABLE.exec(errorText(err).trim());
  return match ? match[1] : null;
}

export function isCommandUnavailable(err: unknown): boolean {
  return unavailableCommandName(err) !== null;
}
