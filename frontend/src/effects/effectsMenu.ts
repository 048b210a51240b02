// The native Effects menu: built from the families of the current mode, each endpoint leaf
// registered as an application command, sent with `install_effects_menu` whenever animation
// mode changes.
import { useEffect } from 'react';
import { invoke } from '../bridge';
import { errorText } from '../shell/commandErrors';
import { registerCommand } from '../shell/commands';
import { createLogger } from '../shell/logger';
import { hasSourceImage } from './availability';
import { useTimelineStore } from '../stores/timelineStore';
import { addEndpoint } from './addEndpoint';
import { buildEffectsMenuTree, menuLeaves, type MenuFolderNode } from './catalogue';

const log = createLogger('quorvane::ui::effects');

let removals: (() => void)[] = [];
let installed: boolean | null = null;

function registerLeafCommands(tree: MenuFolderNode[]): void {
  for (const remove of removals) remove();
  removals = [];
  for (const leaf of menuLeaves(tree)) {
    if (!('endpointId' in leaf)) continue;
    const endpointId = leaf.endpointId;
    removals.push(
      registerCommand({
        id: leaf.id,
        label: leaf.label,
        menuPath: leaf.menuPath.length ? leaf.menuPath : ['Effects', leaf.label],
        enabled: hasSourceImage,
        handler: () => addEndpoint(endpointId),
      }),
    );
  }
}

/** Registers the leaf commands of this mode and sends the tree to the native menu. */
export async function installEffectsMenu(animationMode: boolean): Promise<boolean> {
  const tree = buildEffectsMenuTree(animationMode);
  registerLeafCommands(tree);
  try {
    await invoke('install_effects_menu', { tree });
    log.info('effects menu installed', { leafCount: menuLeaves(tree).length, rootCount: tree.length });
    return true;
  } catch (err) {
    log.warn('install_effects_menu failed', { error: errorText(err) });
    return false;
  }
}

/** Keeps the Effects menu in step with animation mode for the life of the view. */
export function useEffectsMenu(): void {
  const animationMode = useTimelineStore((s) => s.isAnimationMode);
  useEffect(() => {
    if (installed === animationMode) return;
    installed = animationMode;
    void installEffectsMenu(animationMode);
  }, [animationMode]);
  useEffect(
    () => () => {
      for (const remove of removals) remove();
      removals = [];
      installed = null;
    },
    [],
  );
}
