// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useRef, useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Drawer } from './Drawer';
import { ExpandedPreview } from './ExpandedPreview';

afterEach(cleanup);

function Details() {
  const anchor = useRef<HTMLDivElement>(null);
  return (
    <div ref={anchor}>
      <Drawer open title="Gear" anchor={anchor} onClose={() => {}}>
        <button type="button">Add to project</button>
        <input aria-label="Note" />
      </Drawer>
    </div>
  );
}

describe('keys in the details drawer', () => {
  // Ctrl+Z there reached the browser's own undo, which took the panel's search text back (and
  // the drawer closed on a card no longer listed).
  it("reach neither the editor nor the browser's undo and redo, except in a text field", () => {
    const editorKeys: string[] = [];
    const editor = (e: KeyboardEvent) => editorKeys.push(e.key);
    window.addEventListener('keydown', editor);
    try {
      render(<Details />);
      const add = screen.getByRole('button', { name: 'Add to project' });
      for (const key of [{ key: 'z', ctrlKey: true }, { key: 'Z', ctrlKey: true, shiftKey: true }, { key: 'y', ctrlKey: true }]) {
        // `fireEvent` answers false for an event whose default was prevented.
        expect(fireEvent.keyDown(add, key), JSON.stringify(key)).toBe(false);
      }
      expect(fireEvent.keyDown(screen.getByRole('textbox', { name: 'Note' }), { key: 'z', ctrlKey: true })).toBe(true);
      expect(editorKeys).toEqual([]);
    } finally {
      window.removeEventListener('keydown', editor);
    }
  });
});

// A drawer with its full-size preview open over it, as the preset and asset details have.
function DetailsWithPreview(props: { onClose: () => void }) {
  const anchor = useRef<HTMLDivElement>(null);
  const [expanded, setExpanded] = useState(true);
  return (
    <div ref={anchor}>
      <Drawer open title="Gear" anchor={anchor} onClose={props.onClose}>
        <ExpandedPreview open={expanded} title="Gear" onClose={() => setExpanded(false)}>
          <span>Gear, full size</span>
        </ExpandedPreview>
      </Drawer>
    </div>
  );
}

describe('Escape in a preview over the details drawer', () => {
  // The focus stays on the control of the closed preview until the browser moves it: the second
  // of two quick Escapes, meant for the drawer, went to the closed preview and the drawer stayed.
  it('close the preview with the first Escape and the drawer with the second', async () => {
    const onClose = vi.fn();
    await act(async () => void render(<DetailsWithPreview onClose={onClose} />));
    const preview = await screen.findByRole('dialog', { name: 'Gear preview' });
    const close = screen.getByRole('button', { name: 'Close' });
    close.focus();
    await act(async () => void fireEvent.keyDown(close, { key: 'Escape' }));
    // Closed: in its closing motion, or hidden once that has ended.
    await vi.waitFor(() => expect(`${preview.className} ${preview.closest<HTMLElement>('.ant-modal-wrap')?.style.display}`).toMatch(/-leave\b|none$/));
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => void fireEvent.keyDown(close, { key: 'Escape' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
