// The overlay over the window while files are dragged in or a drop is imported.
import './documents.css';
import { useEffect } from 'react';
import { startDocumentOpenListener, startWindowDropListener, useDropStore } from './drop';

export function DropOverlay() {
  const feedback = useDropStore((s) => s.feedback);
  const importing = useDropStore((s) => s.importing);
  const shown = importing ? { phase: 'importing', label: 'Importing…' } : feedback;
  return (
    <div
      className={`qv-drop-overlay${shown ? ' qv-visible' : ''}`}
      data-phase={shown?.phase ?? 'none'}
      aria-hidden={!shown}
      role="status"
    >
      {shown && <div className="qv-drop-label">{shown.label}</div>}
    </div>
  );
}

/** Window drops and documents opened from outside, for the life of the editor view. */
export function DocumentInputListeners() {
  useEffect(() => {
    const offDrop = startWindowDropListener();
    const offOpen = startDocumentOpenListener();
    return () => {
      offDrop();
      offOpen();
    };
  }, []);
  return null;
}
