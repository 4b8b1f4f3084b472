// The desktop's clipboard behind the platform's clipboard seam
// (platform/XpClipboard.h).
//
// XpInstallDesktopClipboard makes the GTK clipboard current. It does not
// start GTK: the first GetText or SetText does, and without a display both
// answer XpErrFailed. A registered format travels as the target of the same
// name (so two programs of ours understand each other), and as plain UTF-8
// text too, so that any editor can paste a document. The text is copied: it
// stays on the clipboard after the caller's string is gone, until something
// else is put there or the process ends. Other programs are served whenever
// this process's UI thread handles events (while any window is shown).
//
// UI thread only.
#pragma once

void XpInstallDesktopClipboard();
