// The maker's addresses the account screens use, and the checks of addresses that the
// backend hands over before the page opens them in the browser.
import { invoke } from '../bridge';

/** The maker's web site: legal documents, the web account page, checkout pages. */
export const MAKER_SITE_ORIGIN = 'https://quorvane.com';
export const MAKER_SITE_HOSTS: readonly string[] = ['quorvane.com', 'www.quorvane.com'];
/** The billing provider's customer portal, served under the maker's domain. */
export const BILLING_PORTAL_HOSTS: readonly string[] = ['billing.quorvane.com'];
export const WEB_ACCOUNT_URL = `${MAKER_SITE_ORIGIN}/account`;

const LOOPBACK_HOSTS = new Set(['localhost', '127.0.0.1', '[::1]', '::1']);

export function parseUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

export function isLoopbackHost(hostname: string): boolean {
  const host = hostname.toLowerCase();
  if (LOOPBACK_HOSTS.has(host) || host.endsWith('.localhost')) return true;
  // Any address of 127.0.0.0/8.
  return /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
}

/** An https address on one of `hosts`, without user name, password or (unless allowed) port. */
export function isHttpsOn(url: URL, hosts: readonly string[], options: { allowPort?: boolean } = {}): boolean {
  if (url.protocol !== 'https:' || url.username !== '' || url.password !== '') return false;
  if (url.port !== '' && !options.allowPort) return false;
  return hosts.includes(url.hostname.toLowerCase());
}

/** The page of the maker's web site at `path`. */
export function makerPage(path: string): string {
  return `${MAKER_SITE_ORIGIN}${path}`;
}

/** Opens an address in the user's browser (the opener plug-in, within its scope). */
export async function openInBrowser(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url });
}
