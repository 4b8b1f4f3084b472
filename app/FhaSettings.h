// The announcement tool's own settings: five values under the current user's
// key "SOFTWARE\Orvo Corporation\Quillon\Announce\1.0\Settings".
//
// Every function opens the key for reading and writing (creating it when it
// is missing), reads or writes one value and closes the key again, so each
// call sees what another process wrote meanwhile. Reads of a missing value,
// of a value of another type or of an empty one give the default; when the
// hive cannot be used at all they give the default too. Write failures are
// silent: no caller could do better than carry on.
#pragma once

#include "platform/XpRegistry.h"
#include "platform/XpString.h"

// The key path and the default server address.
extern const char16_t kFhaSettingsKey[];
extern const char16_t kFhaDefaultServerUrl[];

// The settings key, current user, read and write; the caller closes and
// deletes it (CloseRegistry). Null when the hive cannot be written.
XpRegistry* OpenSettingsKey();

// "AutoNotify" (REG_DWORD): automatic notification on; default true.
bool ReadAutoNotify();
void WriteAutoNotify(bool on);

// "Url" (REG_SZ): where the check posts to; default kFhaDefaultServerUrl.
XpString ReadServerUrl();

// "LatestAutoAccess" (REG_SZ): the local day of the last completed automatic
// check as "YYYY:MM:DD"; default empty.
XpString ReadLatestAutoAccess();
// Today's local date as "YYYY:MM:DD".
XpString TodayStamp();
void MarkAutoAccessToday();
// True exactly when the stored day equals today's stamp, unit for unit; an
// earlier, later or differently written day is not today.
bool IsAutoCheckDoneToday();

// "LNumber" (REG_DWORD, signed): the installation's number from -999 to 999;
// default -1, which means none drawn yet.
void WriteLNumber(int number);
int ReadLNumber();
bool HasLNumber();

// "LastInfoId" (REG_SZ): the last announcement the user opened or dismissed;
// default empty.
XpString ReadLastInfoId();
void WriteLastInfoId(const XpString& id);
