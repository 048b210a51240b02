// The title bar's project menu: the document's name with its changed mark, and the File commands.
import { Button, Dropdown, type MenuProps } from 'antd';
import { useEffect, useRef } from 'react';
import { useExportRunningStore } from '../effects/availability';
import { getCommand, runCommand, shortcutLabel, useCommandRegistry } from '../shell/commands';
import { afterMenuChoice, keepKeysInPopup } from '../shell/popupKeys';
import { useImageStore } from '../stores/imageStore';
import { useProjectStore } from '../stores/projectStore';
import { useTimelineStore } from '../stores/timelineStore';
import { fileNameOf } from './fileKinds';
import { openProjectByPath } from './openMedia';
import { useRecentStore } from './recentStore';
import { useRelinkStore } from './relinkStore';

export const RECENT_IN_MENU = 10;

function commandItem(id: string, label: string, disabled: boolean, danger = false) {
  const command = getCommand(id);
  const enabled = command ? !disabled && (command.enabled ? safe(command.enabled) : true) : false;
  return {
    key: id,
    danger,
    disabled: !enabled,
    label: (
      <span className="qv-menu-item">
        <span>{label}</span>
        {command?.shortcut && <span className="qv-menu-shortcut">{shortcutLabel(command.shortcut)}</span>}
      </span>
    ),
  };
}

function safe(rule: () => boolean): boolean {
  try {
    return rule();
  } catch {
    return false;
  }
}

/** The title-bar project menu; disabled while an export runs. */
export function ProjectMenu() {
  const exportRunning = useExportRunningStore((s) => s.running);
  const project = useProjectStore((s) => s.currentProject);
  const dirty = useProjectStore((s) => s.isDirty);
  const imagePath = useImageStore((s) => s.imagePath);
  const hasImage = useImageStore((s) => s.originalImageData !== null);
  const animation = useTimelineStore((s) => s.isAnimationMode);
  const recent = useRecentStore((s) => s.recentFiles);
  const missing = useRelinkStore((s) => s.sources.length);
  useCommandRegistry((s) => s.version);
  useEffect(() => {
    void useRecentStore.getState().load();
  }, []);
  const name = project?.name || (imagePath ? fileNameOf(imagePath) : '') || 'No Project';
  const noSource = !hasImage;
  const items: MenuProps['items'] = [
    commandItem('project.empty', 'New project', false),
    commandItem('project.fromMedia', 'New from media', false),
    commandItem('project.open', 'Open Project', false),
  ];
  if (recent.length > 0) {
    items.push({ type: 'divider' });
    items.push({
      type: 'group',
      key: 'recent',
      label: 'Recent Projects',
      children: recent.slice(0, RECENT_IN_MENU).map((r) => ({
        key: `recent:${r.path}`,
        // A long file name is cut with an ellipsis; the path is the item's title.
        label: <span className="qv-recent-menu-name">{r.name}</span>,
        title: r.path,
      })),
    });
  }
  items.push({ type: 'divider' });
  items.push(commandItem('project.save', 'Save', noSource));
  items.push(commandItem('project.saveAs', 'Save As', noSource));
  items.push(commandItem('project.relinkMedia', missing > 0 ? `Missing media… (${missing})` : 'Missing media…', noSource));
  items.push(
    animation
      ? commandItem('animation.exportVideo', 'Export Animation', noSource)
      : commandItem('project.export', 'Export Still Image', noSource),
  );
  items.push(commandItem('project.close', 'Close Project', noSource, true));
  const menuOpen = useRef(false);
  const button = useRef<HTMLButtonElement>(null);
  return (
    <span data-tour-id="project-selector">
      <Dropdown
        trigger={['click']}
        autoFocus
        disabled={exportRunning}
        // The list changes while the editor is open (every open and save adds to it): it is read
        // again each time the menu opens, so the project just saved or opened is listed.
        onOpenChange={(open) => {
          menuOpen.current = open;
          if (open) void useRecentStore.getState().load();
        }}
        menu={{
          items,
          // The menu takes the focus: while it is open, the keys that walk and choose its items
          // are the menu's. A closed menu can keep the focus (after a choice): keys go on.
          onKeyDown: (e) => {
            if (!menuOpen.current) return;
            // Escape closes the menu and gives the focus back to its button, where it was
            // before the menu took it (the closing menu dropped it to the page).
            if (e.key === 'Escape') button.current?.focus({ preventScroll: true });
            keepKeysInPopup(e);
          },
          onClick: ({ key }) =>
            afterMenuChoice(() => {
              if (key.startsWith('recent:')) void openProjectByPath(key.slice('recent:'.length)).catch(() => {});
              else void runCommand(key);
            }),
        }}
      >
        <Button ref={button} size="small" type="text" className="qv-project-menu" data-tour-id="project-menu" aria-label={`Project menu: ${name}`} disabled={exportRunning}>
          {dirty ? `● ${name}` : name}
        </Button>
      </Dropdown>
    </span>
  );
}
