// The "Add an audio driver" dialog: choosing an audio driver in a parameter's animation menu
// applies it as a new region and opens its driver editor here.
import { Modal } from 'antd';
import { useEffect } from 'react';
import { create } from 'zustand';
import { useAnimationStore } from '../../timeline/animationStore';
import { guarded, itemOf, parameterValue } from '../../timeline/parameterActions';
import { AudioDriverEditor } from './AudioDriverEditor';
import { dialogKeyScope } from '../../shell/dialogKeys';

export const useAudioDriverDialog = create<{ regionId: string | null }>(() => ({ regionId: null }));

export function closeAudioDriverDialog(): void {
  useAudioDriverDialog.setState({ regionId: null });
}

/** Applies an audio driver to a parameter and opens the dialog on the new region. */
export function addAudioDriver(itemId: string, path: string, presetType: string): void {
  const item = itemOf(itemId);
  if (!item) return;
  const region = guarded('Could not apply animation preset', () => useAnimationStore.getState().applyPreset(itemId, path, presetType, parameterValue(item, path)));
  if (region) useAudioDriverDialog.setState({ regionId: region.id });
}

export function AudioDriverDialog() {
  const id = useAudioDriverDialog((s) => s.regionId);
  // Deleting the region (or undoing its apply) closes the dialog.
  const exists = useAnimationStore((s) => id !== null && (s.project?.presetInstances.some((r) => r.id === id) ?? false));
  useEffect(() => {
    if (id && !exists) closeAudioDriverDialog();
  }, [id, exists]);
  if (!id || !exists) return null;
  return (
    <Modal modalRender={dialogKeyScope([], closeAudioDriverDialog)} open title="Add an audio driver" footer={null} width={340} onCancel={closeAudioDriverDialog}>
      <AudioDriverEditor id={id} />
    </Modal>
  );
}
