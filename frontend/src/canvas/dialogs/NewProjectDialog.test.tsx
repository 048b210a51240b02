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

  it('creates one project for a Create pressed again while the open project is saved first', async () => {
    let answer: (go: boolean) => void = () => {};
    const guard = vi.fn(() => new Promise<boolean>((resolve) => (answer = resolve)));
    useProjectStore.setState({ confirmDiscardOrSave: guard });
    await act(async () => {
      render(<NewProjectDialog />);
      useDialogStore.getState().setEmptyProjectDialogOpen(true);
    });
    const create = () => screen.getByText('Create').closest('button')!;
    await act(async () => fireEvent.click(create()));
    await act(async () => fireEvent.keyDown(screen.getByLabelText('Project name'), { key: 'Enter', code: 'Enter', keyCode: 13 }));
    await act(async () => fireEvent.click(create()));
    await act(async () => answer(true));
    expect(guard).toHaveBeenCalledTimes(1);
    expect(fake.named('create_blank_project')).toHaveLength(1);
  });
});

describe('size dialogs: clipboard size', () => {
  it.each([
    { dialog: 'New project', view: () => <NewProjectDialog />, open: () => useDialogStore.getState().setEmptyProjectDialogOpen(true) },
    { dialog: 'Canvas size', view: () => <CanvasSizeDialog />, open: () => useDialogStore.getState().setCanvasSizeDialogOpen(true) },
  ])('$dialog: drops a clipboard read still under way when the dialog is closed and opened again', async ({ view, open }) => {
    let answer: (items: unknown[]) => void = () => {};
    const read = vi.fn(() => new Promise<unknown[]>((resolve) => (answer = resolve)));
    vi.spyOn(navigator, 'clipboard', 'get').mockReturnValue({ read } as unknown as Clipboard);
    vi.stubGlobal('createImageBitmap', async () => ({ width: 640, height: 480, close() {} }));
    try {
      await act(async () => {
        render(view());
        open();
      });
      fireEvent.mouseDown(screen.getByRole('combobox', { name: 'Size preset' }));
      fireEvent.click(await screen.findByText('Clipboard image'));
      expect(read).toHaveBeenCalledTimes(1);
      await act(async () => {
        fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
      });
      await act(async () => {
        open();
      });
      // The read of the closed dialog answers now: the new dialog keeps its own size.
      await act(async () => {
        answer([{ types: ['image/png'], getType: async () => new Blob() }]);
        await new Promise((r) => setTimeout(r, 0));
      });
      const side = (label: string) => (screen.getByLabelText(label, { selector: 'input' }) as HTMLInputElement).value;
      expect([side('Width'), side('Height')]).toEqual(['1920', '1080']);
      // A read of this dialog still sets its size.
      fireEvent.mouseDown(screen.getByRole('combobox', { name: 'Size preset' }));
      fireEvent.click(await screen.findByText('Clipboard image'));
      await act(async () => {
        answer([{ types: ['image/png'], getType: async () => new Blob() }]);
        await new Promise((r) => setTimeout(r, 0));
      });
      expect([side('Width'), side('Height')]).toEqual(['640', '480']);
    } finally {
      vi.unstubAllGlobals();
      vi.restoreAllMocks();
    }
  });

  it.each([
    { dialog: 'New project', view: () => <NewProjectDialog />, open: () => useDialogStore.getState().setEmptyProjectDialogOpen(true) },
    { dialog: 'Canvas size', view: () => <CanvasSizeDialog />, open: () => useDialogStore.getState().setCanvasSizeDialogOpen(true) },
  ])('$dialog: drops the message of a clipboard without an image once a size is chosen', async ({ view, open }) => {
    const noImage = "Couldn't read clipboard size: Clipboard has no image to size from.";
    let items: unknown[] = [{ types: ['text/plain'], getType: async () => new Blob() }];
    vi.spyOn(navigator, 'clipboard', 'get').mockReturnValue({ read: async () => items } as unknown as Clipboard);
    vi.stubGlobal('createImageBitmap', async () => ({ width: 123, height: 45, close() {} }));
    const readClipboard = async () => {
      fireEvent.mouseDown(screen.getByRole('combobox', { name: 'Size preset' }));
      fireEvent.click(await screen.findByText('Clipboard image'));
      await act(async () => {
        await new Promise((r) => setTimeout(r, 0));
      });
    };
    const side = (label: string) => (screen.getByLabelText(label, { selector: 'input' }) as HTMLInputElement).value;
    try {
      await act(async () => {
        render(view());
        open();
      });
      await readClipboard();
      expect(screen.getByText(noImage)).toBeTruthy();
      // An image copied meanwhile: its size is taken and the message goes with it.
      items = [{ types: ['image/png'], getType: async () => new Blob() }];
      await readClipboard();
      expect([side('Width'), side('Height')]).toEqual(['123', '45']);
      expect(screen.queryByText(noImage)).toBeNull();
      // A side typed after a failed read drops its message too.
      items = [];
      await readClipboard();
      expect(screen.getByText(noImage)).toBeTruthy();
      typeInto('Width', '640');
      expect(side('Width')).toBe('640');
      expect(screen.queryByText(noImage)).toBeNull();
    } finally {
      vi.unstubAllGlobals();
      vi.restoreAllMocks();
    }
  });
});

describe('size dialogs: keys', () => {
  it.each([
    {
      dialog: 'New project',
      view: () => <NewProjectDialog />,
      open: () => useDialogStore.getState().setEmptyProjectDialogOpen(true),
      isOpen: () => useDialogStore.getState().emptyProjectDialogOpen,
    },
    {
      dialog: 'Canvas size',
      view: () => <CanvasSizeDialog />,
      open: () => useDialogStore.getState().setCanvasSizeDialogOpen(true),
      isOpen: () => useDialogStore.getState().canvasSizeDialogOpen,
    },
  ])('$dialog: keys on its buttons stay in the dialog, Escape still closes it', async ({ view, open, isOpen }) => {
    const reached: string[] = [];
    const onWindowKey = (e: KeyboardEvent) => reached.push(e.key);
    window.addEventListener('keydown', onWindowKey);
    try {
      await act(async () => {
        render(view());
        open();
      });
      const cancel = screen.getByRole('button', { name: 'Cancel' });
      // The editor's shortcuts listen on the window: Delete removed the selected layers, the
      // arrows nudged them, Ctrl+Z undid an edit of the project behind the dialog.
      for (const [key, ctrlKey] of [
        ['Delete', false],
        ['Backspace', false],
        ['ArrowLeft', false],
        [' ', false],
        ['z', true],
      ] as const) {
        fireEvent.keyDown(cancel, { key, ctrlKey });
      }
      expect(reached).toEqual([]);
      expect(isOpen()).toBe(true);
      await act(async () => {
        fireEvent.keyDown(cancel, { key: 'Escape' });
      });
      expect(reached).toEqual(['Escape']);
      expect(isOpen()).toBe(false);
    } finally {
      window.removeEventListener('keydown', onWindowKey);
    }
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

  // A locate that runs when "Create" is pressed, or one that begins while the unsaved-changes
  // question is open (answered "Don't Save").
  it.each([
    ['runs', false],
    ['begins at the unsaved-changes question', true],
  ])('shows the refusal, and keeps the open project, when a missing source is being located: a locate %s', async (_when, atQuestion) => {
    const { useRelinkStore } = await import('../../documents/relinkStore');
    const { LOCATING_BEFORE_CREATE } = await import('../../documents/projectActions');
    const { useConfirmStore } = await import('../../stores/confirmStore');
    const project = { name: 'Shot' };
    let stop = () => {};
    if (atQuestion) {
      useProjectStore.setState({ currentProject: project, projectPath: '/p/shot.qvane', isDirty: true });
      stop = useConfirmStore.subscribe((s) => {
        if (!s.pending) return;
        useRelinkStore.setState({ isRelinking: true });
        s.answer('extra', s.question);
      });
    } else {
      useRelinkStore.setState({ isRelinking: true });
    }
    try {
      await act(async () => {
        render(<NewProjectDialog />);
        useDialogStore.getState().setEmptyProjectDialogOpen(true);
      });
      await act(async () => {
        fireEvent.click(screen.getByRole('button', { name: 'Create' }));
      });
      expect(screen.getByText(LOCATING_BEFORE_CREATE)).toBeTruthy();
      expect(useDialogStore.getState().emptyProjectDialogOpen).toBe(true);
      expect(fake.calls.map((c) => c.name)).toEqual([]);
      expect(useConfirmStore.getState().pending).toBeNull();
    } finally {
      stop();
      useRelinkStore.setState({ isRelinking: false });
      useProjectStore.setState({ currentProject: null, projectPath: null, isDirty: false });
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

describe('size dialogs: typing a side key by key', () => {
  // Each key adds to what the field shows, as a browser does.
  function typeKeys(label: string, keys: string) {
    const input = screen.getByLabelText(label, { selector: 'input' }) as HTMLInputElement;
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: '' } });
    for (const key of keys) fireEvent.change(input, { target: { value: input.value + key } });
    fireEvent.blur(input);
    return input.value;
  }

  it.each([
    { keys: '1000.6', width: '1001', error: null },
    { keys: '12.5', width: '13', error: null },
    { keys: '0', width: '1', error: null },
    { keys: '-5', width: '1', error: null },
    { keys: '20000', width: '16384', error: null },
    { keys: '2e3', width: '2000', error: null },
    // A thousands separator leaves no number: the dialog says so rather than keeping "920".
    { keys: '1,920', width: '', error: 'Width must be between 1 and 16384' },
  ])('typing "$keys" as the width gives "$width"', async ({ keys, width, error }) => {
    for (const [view, open] of [
      [() => <NewProjectDialog />, () => useDialogStore.getState().setEmptyProjectDialogOpen(true)],
      [() => <CanvasSizeDialog />, () => useDialogStore.getState().setCanvasSizeDialogOpen(true)],
    ] as const) {
      await act(async () => {
        render(view());
        open();
      });
      expect(typeKeys('Width', keys)).toBe(width);
      if (error) expect(screen.getByText(error)).toBeTruthy();
      else expect(screen.queryByText(/must be between/)).toBeNull();
      cleanup();
      useDialogStore.setState({ emptyProjectDialogOpen: false, canvasSizeDialogOpen: false });
    }
  });

  it('derives the locked side from the typed decimal, not from the digits run together', async () => {
    await act(async () => {
      render(<CanvasSizeDialog />);
      useDialogStore.getState().setCanvasSizeDialogOpen(true);
    });
    fireEvent.click(screen.getByRole('switch', { name: 'Lock aspect ratio' }));
    typeKeys('Width', '960.4');
    const side = (label: string) => (screen.getByLabelText(label, { selector: 'input' }) as HTMLInputElement).value;
    expect([side('Width'), side('Height')]).toEqual(['960', '540']);
  });
});
