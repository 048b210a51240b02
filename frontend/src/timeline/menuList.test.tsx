// @vitest-environment happy-dom
// The animation menu's groups: the pointer's way onto a group row opens it, and the click that
// follows keeps it open (a toggle would close what the hover just opened).
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MenuList } from './ParameterMenu';

afterEach(cleanup);

describe('MenuList groups', () => {
  it('stays open when a hover-opened group is clicked, and runs the chosen entry', () => {
    const chosen = vi.fn();
    const done = vi.fn();
    render(
      <MenuList
        label="Animation of threshold"
        onDone={done}
        entries={[{ label: 'Modulators', children: [{ label: 'Sine LFO', onSelect: chosen }] }]}
      />,
    );
    const group = screen.getByRole('menuitem', { name: /Modulators/ });
    fireEvent.mouseEnter(group.parentElement!);
    expect(screen.getByRole('menuitem', { name: 'Sine LFO' })).toBeTruthy();
    fireEvent.click(group);
    fireEvent.click(group);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Sine LFO' }));
    expect(chosen).toHaveBeenCalledTimes(1);
    expect(done).toHaveBeenCalledTimes(1);
  });
});
