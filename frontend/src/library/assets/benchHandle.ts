// The seam the assets benchmark drives: installed only when the page's local storage holds
// "quorvane-assets-bench" = "1". It fills the user library with generated assets (data
// thumbnails) and reports how many card thumbnails are mounted.
import { mountedFrames } from '../shared/LazyFrame';
import type { UserAsset } from './model';
import { useUserAssetStore } from './store';

function thumbnail(i: number): string {
  const hue = (i * 47) % 360;
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96"><rect width="96" height="96" fill="hsl(${hue},60%,50%)"/><circle cx="48" cy="48" r="${20 + (i % 20)}" fill="#fff"/></svg>`;
  return `data:image/svg+xml;utf8,${encodeURIComponent(svg)}`;
}

export function installAssetsBenchHandle(): void {
  try {
    if (typeof localStorage === 'undefined' || localStorage.getItem('quorvane-assets-bench') !== '1') return;
  } catch {
    return;
  }
  (window as unknown as Record<string, unknown>).__quorvaneAssetsBench = {
    load: (n: number) => {
      const assets: UserAsset[] = Array.from({ length: n }, (_, i) => ({
        id: `bench-${i}`,
        title: `Asset ${String(i).padStart(3, '0')}`,
        filename: `asset-${i}.png`,
        kind: 'image',
        createdAt: n - i,
        thumbnailUrl: thumbnail(i),
      }));
      useUserAssetStore.setState({ assets, initialized: true, loading: false, error: null, failedOperation: null });
    },
    mounted: () => mountedFrames.count,
  };
}
