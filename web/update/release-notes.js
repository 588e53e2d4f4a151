/* The release notes shown in Settings → Update, newest first. */
/* exported RELEASE_NOTES */
'use strict';

const RELEASE_NOTES = Object.freeze([
  { version: '1.1.0', date: '2026-09-28', sections: [
    { title: 'New', items: ['Updates are checked after sign-in and installed from Settings → Update, with a verified signature.', 'Support information to preview and copy from the Update tab.'] },
    { title: 'Improved', items: ['The player costs far less CPU while music plays with the window shown.'] },
    { title: 'Fixed', items: ['A failed start now shows one stopped state everywhere: the player bar, Up Next, the overlays and the media keys.'] },
  ] },
  { version: '1.0.28', date: '2026-09-28', sections: [
    { title: 'New', items: ['Listening statistics are kept safely while offline and sent once the service is back.'] },
  ] },
  { version: '1.0.27', date: '2026-09-20', sections: [
    { title: 'New', items: ['Settings dialog with overlay profiles and the remote-control token.'] },
    { title: 'Improved', items: ['Overlay pages keep their connection open for as long as the streaming software shows them.'] },
    { title: 'Fixed', items: ['Settings that cannot be read are set aside instead of overwritten.'] },
  ] },
  { version: '1.0.26', date: '2026-09-06', sections: [
    { title: 'Improved', items: ['Crossfades start on time on slow connections.'] },
    { title: 'Fixed', items: ['Seeking right after a track starts no longer stalls.'] },
  ] },
  { version: '1.0.25', date: '2026-09-06', sections: [
    { title: 'Improved', items: ['Quicker start-up on machines without a GPU.'] },
    { title: 'New Features', items: ['Live Radio with votes.'] },
    { title: 'Please update', items: ['Older builds cannot renew their sign-in after the service change of this week.'] },
  ] },
  { version: '1.0.24', date: '2026-09-04', sections: [
    { title: 'Improved', items: ['Up Next scrolls only its own list.'] },
    { title: 'Fixed', items: ['The window can be resized from its edges again.'] },
  ] },
  { version: '1.0.23', date: '2026-08-20', sections: [
    { title: 'New Features', items: ['Search with Ctrl+K.'] },
    { title: 'Improved', items: ['Liked Songs and playlists follow renamed files in the catalogue.'] },
    { title: 'Fixed', items: ['A double click on a sign-in button starts one sign-in only.'] },
  ] },
  { version: '1.0.22', date: '2026-08-16', sections: [
    { title: 'New Features', items: ['Curated playlists in the sidebar.'] },
    { title: 'Fixed', items: ['The media keys show the playing track after a restart.'] },
  ] },
  { version: '1.0.21', date: '2026-08-13', sections: [
    { title: 'New Features', items: ['Playlist sharing with short codes.'] },
    { title: 'Improved', items: ['Volume levelling between tracks.'] },
    { title: 'Fixed', items: ['The tray menu opens on desktops without a status icon host.'] },
  ] },
  { version: '1.0.20', date: '2026-07-06', sections: [
    { title: 'New Features', items: ['Compact mode: the player as one slim bar.'] },
    { title: 'Improved', items: ['Smoother crossfades.'] },
    { title: 'Fixed', items: ['The scrubber no longer jumps back after a seek.'] },
  ] },
  { version: '1.0.18', date: '2026-06-12', sections: [
    { title: 'New Features', items: ['Overlay pages for streaming software.'] },
    { title: 'Improved', items: ['Faster catalogue loading.'] },
  ] },
  { version: '1.0.17', date: '2026-06-07', sections: [
    { title: 'New Features', items: ['The remote-control API on 127.0.0.1.'] },
    { title: 'Improved', items: ['Clearer sign-in errors.'] },
    { title: 'Fixed', items: ['Tracks with long titles no longer overflow the player bar.'] },
  ] },
  { version: '1.0.16', date: '2026-06-05', notes: ['Media keys through the desktop\'s media controls.'] },
  { version: '1.0.15', date: '2026-06-04', notes: ['Choose the audio output device.'] },
  { version: '1.0.14', date: '2026-06-04', notes: ['Fixed a crash when the output device went away.'] },
  { version: '1.0.13', date: '2026-06-01', notes: ['Crossfade length in settings.'] },
  { version: '1.0.12', date: '2026-06-01', notes: ['Single instance: a second launch shows the open window.'] },
  { version: '1.0.11', date: '2026-06-01', notes: ['Sign-in links open in the system browser.'] },
  { version: '1.0.10', date: '2026-06-01', notes: ['Tray icon with play and pause.'] },
  { version: '1.0.9', date: '2026-05-22', notes: ['Seeking in tracks that are still downloading.'] },
  { version: '1.0.8', date: '2026-05-20', notes: ['Queue and Up Next.'] },
  { version: '1.0.7', date: '2026-05-18', notes: ['First Linux build.'] },
]);
