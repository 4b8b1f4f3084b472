/*
 * Reads and writes the announcement tool's settings values. Every accessor goes through
 * WithSettingsKey, which opens the settings key, runs one lambda on it and closes it, or returns
 * the caller's fallback when the key will not open. Reads pass the same default to the getter and
 * as the fallback, so a missing value and an unusable key look the same. Writes pass XpErrFailed
 * and drop the result.
 */
#include "app/FhaSettings.h"

#include <ctime>

const char16_t kFhaSettingsKey[] = u"SOFTWARE\\Orvo Corporation\\Quillon\\Announce\\1.0\\Settings";
// The maker's information host is not settled yet; the reserved example
// domain keeps the default from reaching anyone's real server.
const char16_t kFhaDefaultServerUrl[] = u"http://info.orvo.example/cgi-bin/oshirase/check.cgi";

namespace {

// Opens, hands the key to `fn`, closes; `fallback` when the key cannot be
// opened.
template <class Fn, class T>
T WithSettingsKey(Fn fn, T fallback) {
  XpRegistry key;
  if (key.Open(kFhaSettingsKey, XpRegistryCurrentUser, XpRegistryRead | XpRegistryWrite) != XpOk) {
    return fallback;
  }
  // T is deduced from `fallback`, so fn's result must convert to it; this is why the writers pass
  // XpErrFailed as their fallback.
  T result = fn(key);
  key.Close();
  return result;
}

}  // namespace

XpRegistry* OpenSettingsKey() {
  return OpenRegistry(kFhaSettingsKey, XpRegistryCurrentUser, XpRegistryRead | XpRegistryWrite);
}

bool ReadAutoNotify() {
  return WithSettingsKey([](XpRegistry& k) { return k.GetBool(u"AutoNotify", true); }, true);
}

void WriteAutoNotify(bool on) {
  WithSettingsKey([on](XpRegistry& k) { return k.SetBool(u"AutoNotify", on); }, XpErrFailed);
}

XpString ReadServerUrl() {
  XpString fallback(kFhaDefaultServerUrl);
  return WithSettingsKey([&](XpRegistry& k) { return k.GetString(u"Url", fallback); }, fallback);
}

XpString ReadLatestAutoAccess() {
  return WithSettingsKey([](XpRegistry& k) { return k.GetString(u"LatestAutoAccess", XpString()); }, XpString());
}

XpString TodayStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r gives the local calendar day, so the stamp changes at local midnight; tm_year
  // counts from 1900 and tm_mon from 0.
  localtime_r(&now, &local);
  XpString stamp;
  (void)stamp.Format(u"%04d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return stamp;
}

void MarkAutoAccessToday() {
  XpString today = TodayStamp();
  WithSettingsKey([&](XpRegistry& k) { return k.SetString(u"LatestAutoAccess", today); }, XpErrFailed);
}

// A never-written value reads as empty and does not match today's stamp, so the first automatic
// check of a day goes ahead.
bool IsAutoCheckDoneToday() { return ReadLatestAutoAccess() == TodayStamp(); }

void WriteLNumber(int number) {
  WithSettingsKey([number](XpRegistry& k) { return k.SetInt(u"LNumber", number); }, XpErrFailed);
}

int ReadLNumber() {
  return WithSettingsKey([](XpRegistry& k) { return k.GetInt(u"LNumber", -1); }, -1);
}

// -1 is both the stored default and the fallback for an unopenable key, so a stored -1 also counts
// as no number.
bool HasLNumber() { return ReadLNumber() != -1; }

XpString ReadLastInfoId() {
  return WithSettingsKey([](XpRegistry& k) { return k.GetString(u"LastInfoId", XpString()); }, XpString());
}

void WriteLastInfoId(const XpString& id) {
  WithSettingsKey([&](XpRegistry& k) { return k.SetString(u"LastInfoId", id); }, XpErrFailed);
}
