// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake } from '../testing/fakeBridge';

vi.mock('../../bridge', () => bridgeModule);

const { NewProjectDialog } = await import('./NewProjectDialog');
const { CanvasSizeDialog } = await import('./CanvasSizeDialog');
const { useDialogStore } = await import('../../stores/dialogStore');
const { HEAVY_WARNING } = await import('./sizeMath');
const { useProjectStore } = await import('../../stores/projectStore');
const originalGuard = useProjectStore.getState().confirmDiscardOrSave;

afterEach(() => {
  cleanup();
  fake.reset();
  useProjectStore.setState({ confirmDiscardOrSave: originalGuard });
  useDialogStore.setState({ emptyProjectDialogOpen: false, canvasSizeDialogOpen: false });
});

function typeInto(label: string, value: string) {
  const input = screen.getByLabelText(label, { selector: 'input' });
  fireEvent.change(input, { target: { value } });
}

describe('new project dialog', () => {
  it('disables "Create" for a blank name and warns only above 4096 × 4096', async () => {
    await act(async () => {
      render(<NewProjectDialog />);
      useDialogStore.getState().setEmptyProjectDialogOpen(true);
    });
    const create = () => screen.getByRole('button', { name: 'Create' });
    expect(create().hasAttribute('disabled')).toBe(false);
    typeInto('Project name', '   ');
    expect(create().hasAttribute('disabled')).toBe(true);
    expect(screen.getByText('Project name is required')).toBeTruthy();
    typeInto('Width', '4096');
    typeInto('Height', '4096');
    expect(screen.queryByText(HEAVY_WARNING)).toBeNull();
    typeInto('Width', '4097');
    expect(screen.getByText(HEAVY_WARNING)).toBeTruthy();
  });

  it('names what keeps "Create" disabled and drops a message once its cause is mended', async () => {
    await act(async () => {
      render(<NewProjectDialog />);
      useDialogStore.getState().setEmptyProjectDialogOpen(true);
    });
    const create = () => screen.getByRole('button', { name: 'Create' });
    for (const [label, message] of [
      ['Width', 'Width must be between 1 and 16384'],
      ['Height', 'Height must be between 1 and 16384'],
    ]) {
      typeInto(label, '');
      expect(create().hasAttribute('disabled')).toBe(true);
      expect(screen.getByText(message)).toBeTruthy();
      typeInto(label, '640');
      expect(screen.queryByText(message)).toBeNull();
    }
    typeInto('Project name', ' ');
    fireEvent.keyDown(screen.getByLabelText('Project name'), { key: 'Enter', code: 'Enter', keyCode: 13 });
    typeInto('Project name', 'Poster');
    expect(screen.queryByText('Project name is required')).toBeNull();
    expect(create().hasAttribute('disabled')).toBe(false);
  });
});

describe('new project dialog: canvas area', () => {
  it.each([
    { width: 8192, height: 8192, refused: false },
    { width: 16384, height: 4096, refused: false },
    { width: 16384, height: 16384, refused: true },
    { width: 8193, height: 8192, refused: true },
  ])('$width × $height refused before the open project is cleared: $refused', async ({ width, height, refused }) => {
    const guard = vi.fn(async () => true);
    useProjectStore.setState({ confirmDiscardOrSave: guard });
    await act(async () => {
      render(<NewProjectDialog />);
      useDialogStore.getState().setEmptyProjectDialogOpen(true);
    });
    typeInto('Width', String(width));
    typeInto('Height', String(height));
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    });
    const message = 'Blank canvas dimensions exceed maximum area of 67108864 pixels';
    if (refused) {
      expect(screen.getByText(message)).toBeTruthy();
      expect(guard).not.toHaveBeenCalled();
      expect(fake.named('clear_image_state')).toHaveLength(0);
      expect(fake.named('create_blank_project')).toHaveLength(0);
    } else {
      expect(screen.queryByText(message)).toBeNull();
      expect(fake.named('create_blank_project').map((c) => [c.args.width, c.args.height])).toEqual([[width, height]]);
    }
  });

  it('refuses an oversized canvas in the create sequence itself, leaving the image state alone', async () => {
    const { createBlankProject, initialNewProject } = await import('./newProjectModel');
    await expect(createBlankProject({ ...initialNewProject(), width: 16384, height: 16384 })).rejects.toThrow(
      'Blank canvas dimensions exceed maximum area of 67108864 pixels',
    );
    expect(fake.calls.map((c) => c.name)).toEqual([]);
  });
});

describe('canvas size dialog', () => {
  it('shows 16384 after typing 20000 and labels the anchor cells', async () => {
    await act(async () => {
      render(<CanvasSizeDialog />);
      useDialogStore.getState().setCanvasSizeDialogOpen(true);
    });
    typeInto('Width', '20000');
    expect((screen.getByLabelText('Width', { selector: 'input' }) as HTMLInputElement).value).toBe('16384');
    const group = screen.getByRole('radiogroup', { name: 'Anchor position' });
    expect(group.querySelectorAll('[role="radio"]')).toHaveLength(9);
    expect(screen.getByRole('radio', { name: 'Anchor tl' })).toBeTruthy();
  });
});
