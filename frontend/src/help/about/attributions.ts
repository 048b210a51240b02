// The attributions of the build: written by tools/attributions/attributions.mjs from what the
// build ships (front-end packages, linked Debian libraries, pinned prebuilt libraries, fonts).
import list from './attributions.json';

export interface Attribution {
  name: string;
  version: string;
  ecosystem: string;
  license: string;
  /** The component's source page, or '' when it has none the editor can open. */
  url: string;
}

export const ATTRIBUTIONS: readonly Attribution[] = list as Attribution[];

// The attributions benchmark compares the list with a short one in the same run: with
// "quorvane-attributions-bench" in local storage holding a count, the tab shows that many.
export function shownAttributions(): readonly Attribution[] {
  try {
    const cut = typeof localStorage === 'undefined' ? null : localStorage.getItem('quorvane-attributions-bench');
    const n = cut === null ? NaN : Number.parseInt(cut, 10);
    return Number.isFinite(n) && n >= 0 ? ATTRIBUTIONS.slice(0, n) : ATTRIBUTIONS;
  } catch {
    return ATTRIBUTIONS;
  }
}
