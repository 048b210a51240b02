// Help in the editor: the update banner and automatic check, the About tab, the update rows
// of the settings, and the guided tours started from the welcome screen.
import { useEffect } from 'react';
import { welcomeHooks } from '../documents/welcome/WelcomeScreen';
import { installSettingsTab, settingsHooks } from '../settings/SettingsDialog';
import { AboutTab } from './about/AboutTab';
import { startTour } from './tours/tourActions';
import { TourHost } from './tours/TourHost';
import { UpdateBanner, UpdateRows } from './updates/UpdateViews';
import { startAutomaticUpdateCheck } from './updates/updateStore';

/** Installs help's parts into the settings dialog and the welcome screen; answers the removal. */
export function installHelp(): () => void {
  const removeAbout = installSettingsTab('about', () => <AboutTab />);
  const rows = settingsHooks.updateRows;
  const tour = welcomeHooks.startTour;
  settingsHooks.updateRows = () => <UpdateRows />;
  welcomeHooks.startTour = (id: string) => void startTour(id);
  return () => {
    removeAbout();
    settingsHooks.updateRows = rows;
    welcomeHooks.startTour = tour;
  };
}

export function HelpHost() {
  useEffect(() => installHelp(), []);
  useEffect(() => startAutomaticUpdateCheck(), []);
  return (
    <>
      <UpdateBanner />
      <TourHost />
    </>
  );
}
