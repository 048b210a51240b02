// Installs the control mappings and control-input settings as the document's part, and the
// test of which parameters without a control row external inputs may drive.
import { animatableWithoutFacts } from '../components/effects/animatability';
import { targetHooks } from '../config/controllableTargets';
import { installDocumentParts } from '../documents/documentParts';
import { bindingErrors, inputSettingsErrors } from './bindings';
import { DEFAULT_INPUT_SETTINGS, useControlMappingStore } from './mappingStore';

let installed = false;

export function installControlInput(): void {
  if (installed) return;
  installed = true;
  targetHooks.animatableWithoutFacts = animatableWithoutFacts;
  const store = useControlMappingStore;
  installDocumentParts({
    getControlBindings: () => store.getState().bindings.map((b) => structuredClone(b)),
    getControlInput: () => ({ ...store.getState().inputSettings }),
    setControlBindings: (bindings, input) => {
      store.getState().setBindingsFromProject(bindingErrors(bindings).length ? [] : bindings);
      store.getState().setInputSettingsFromProject(input);
    },
    clearControlBindings: () => {
      store.getState().setBindingsFromProject([]);
      store.setState({ inputSettings: DEFAULT_INPUT_SETTINGS });
    },
    validateControls: (bindings, input) => [...bindingErrors(bindings), ...inputSettingsErrors(input)],
  });
}
