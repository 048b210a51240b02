// The library column of the right dock: the one open library panel of the interface store.
import { lazy, Suspense } from 'react';
import { useDialogStore } from '../stores/dialogStore';
import { installPresetImport } from './presets/install';
import './library.css';

installPresetImport();

const PresetsPanel = lazy(() => import('./presets/PresetsPanel').then((m) => ({ default: m.PresetsPanel })));
const StockMediaPanel = lazy(() => import('./stock/StockMediaPanel').then((m) => ({ default: m.StockMediaPanel })));
const BundledAssetsPanel = lazy(() => import('./assets/BundledAssetsPanel').then((m) => ({ default: m.BundledAssetsPanel })));

export function LibraryDock() {
  const presets = useDialogStore((s) => s.presetsDialogOpen);
  const assets = useDialogStore((s) => s.bundledAssetsPanelOpen);
  const stock = useDialogStore((s) => s.stockMediaPanelOpen);
  if (!presets && !assets && !stock) return null;
  return (
    <aside className="qv-pane qv-library" aria-label="Library">
      <Suspense fallback={null}>
        {presets && <PresetsPanel />}
        {assets && <BundledAssetsPanel />}
        {stock && <StockMediaPanel />}
      </Suspense>
    </aside>
  );
}
