// The library column of the right dock: the one open library panel of the interface store.
import { lazy, Suspense } from 'react';
import { useDialogStore } from '../stores/dialogStore';
import './library.css';

const PresetsPanel = lazy(() => import('./presets/PresetsPanel').then((m) => ({ default: m.PresetsPanel })));

export function LibraryDock() {
  const presets = useDialogStore((s) => s.presetsDialogOpen);
  if (!presets) return null;
  return (
    <aside className="qv-pane qv-library" aria-label="Library">
      <Suspense fallback={null}>{presets && <PresetsPanel />}</Suspense>
    </aside>
  );
}
