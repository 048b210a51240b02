// The documents side of the editor view: commands and shortcuts, the save, settings and
// missing-media dialogs, the drop overlay and the listeners of outside documents.
import { useEffect } from 'react';
import { useHistoryStore } from '../history/historyStore';
import { SettingsDialog } from '../settings/SettingsDialog';
import { ShellCommands } from '../shell/commandsShell';
import { DocumentInputListeners, DropOverlay } from './DropOverlay';
import { MissingMediaDialog } from './MissingMediaDialog';
import './projectActions';
import { SaveProjectDialog } from './SaveProjectDialog';
import { StillExportDialog } from '../export/StillExportDialog';
import { AnimationExportDialog } from '../export/AnimationExportDialog';

export function DocumentsHost() {
  useEffect(() => {
    useHistoryStore.getState().resetHistory('Initial state', 'app_boot');
  }, []);
  return (
    <>
      <ShellCommands />
      <DocumentInputListeners />
      <SaveProjectDialog />
      <SettingsDialog />
      <MissingMediaDialog />
      <StillExportDialog />
      <AnimationExportDialog />
      <DropOverlay />
    </>
  );
}
