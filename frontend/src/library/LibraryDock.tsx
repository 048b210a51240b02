// The library column of the right dock: the one open library panel of the interface store.
import { lazy, Suspense } from 'react';
import { useDialogStore } from '../stores/dialogStore';
import './library.css';

const PresetsPanel = lazy(() => import('./presets/PresetsPanel').then((m) => ({ default: m.PresetsPanel })));
const AssetsPanel = lazy(() => import('./assets/AssetsPanel').then((m) => ({ default: m.AssetsPanel })));

export function LibraryDock() {
  const presets = useDialogStore((s) => s.presetsDialogOpen);
  const assets = useDialogStore((s) => s.bundledAssetsPanelOpen);
  if (!presets && !assets) return null;
  return (
    <aside className="qv-pane qv-library" aria-label="Library">
      <Suspense fallback={null}>
        {presets && <PresetsPanel />}
        {assets && <AssetsPanel />}
      </Suspense>
    </aside>
  );
}
