// Preset files opened with the program go through the preset store, so the catalogue the
// panel shows holds them at once.
import { presetImport } from '../../documents/drop';
import { usePresetStore } from './presetStore';

export function installPresetImport(): void {
  presetImport.importFromFile = async (path) => {
    const imported = await usePresetStore.getState().importFromFile(path);
    const error = usePresetStore.getState().error;
    if (imported.length === 0 && error) throw new Error(error);
    return imported.length;
  };
}
