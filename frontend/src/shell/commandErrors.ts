// Errors from commands that begin with an upper-case code and a colon are recognised by
// that code; the trimmed rest is the message.
export interface CodedError {
  code: string;
  message: string;
}

const CODE = /^([A-Z][A-Z_]*):/;

export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  if (err && typeof err === 'object' && 'message' in err) return String(err.message);
  return String(err);
}

export function parseCodedError(err: unknown): CodedError | null {
  const text = errorText(err);
  const match = CODE.exec(text);
  if (!match) return null;
  return { code: match[1], message: text.slice(match[0].length).trim() };
}

// Codes that callers never show as failures.
export function isSilentError(err: unknown): boolean {
  const code = parseCodedError(err)?.code;
  return code === 'RENDER_CANCELLED' || code === 'SMART_MASK_CANCELLED' || code === 'GENAI_CANCELLED';
}
