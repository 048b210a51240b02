// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { Drawer } from './Drawer';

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
