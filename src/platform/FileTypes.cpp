/*
 * Keeps a process-wide list of file-type registrations and answers filter queries against it. A
 * FileType gathers its fields, then registerType adds a copy of them under a fresh numeric handle.
 * Any setter, or the destructor, removes that copy by its handle, so the list holds only values
 * that were current when they were registered. matches and nameFilters walk entries() in
 * registration order. They keep only the types whose name appears in the semicolon-separated
 * filter, then compare or list those types' extensions.
 */
#include "platform/FileTypes.h"

#include <QList>
#include <QSet>

namespace platform {

namespace {

// Pairs an entry with the handle that add gave it; remove finds a registration by this handle,
// never by name.
struct Registration {
  quint64 id;
  FileTypeRegistry::Entry entry;
};

// Registration order is kept: the entries are listed as they came. The list
// is never destroyed, so a type released during the program's exit, after
// static destruction has begun, still finds it.
QList<Registration>& registry() {
  static auto* registrations = new QList<Registration>();
  return *registrations;
}

// Handles count up from 1 and are never reused, so a stale handle cannot remove a later
// registration; 0 stays free as FileType's default.
quint64& lastRegistrationId() {
  static quint64 id = 0;
  return id;
}

// Empty pieces are dropped, so a trailing ';' as in "a/b;c/d;" adds no empty name.
QStringList typeNamesOf(const QString& filter) {
  return filter.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

QStringList extensionsOf(const QString& list) {
  return list.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

}  // namespace

FileType::~FileType() {
  unregister();
}

void FileType::setName(const QString& name) {
  unregister();
  name_ = name;
}
void FileType::setExtensions(const QString& extensions) {
  unregister();
  extensions_ = extensions;
}
void FileType::setMacType(const QString& code) {
  unregister();
  macType_ = code;
}
void FileType::setMacCreator(const QString& code) {
  unregister();
  macCreator_ = code;
}

void FileType::registerType() {
  if (registered_) return;
  registrationId_ = FileTypeRegistry::add({name_, macCreator_, macType_, extensions_});
  registered_ = true;
}

void FileType::unregister() {
  if (!registered_) return;
  FileTypeRegistry::remove(registrationId_);
  registered_ = false;
}

QList<FileTypeRegistry::Entry> FileTypeRegistry::entries() {
  QList<Entry> list;
  for (const Registration& registration : registry()) list << registration.entry;
  return list;
}

bool FileTypeRegistry::matches(const QString& filter, const QString& fileName) {
  const int dot = fileName.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;
  // The extension keeps its dot, as the stored lists do: "clip.MP4" gives ".MP4", which equals
  // ".mp4" once case is ignored.
  const QString extension = fileName.mid(dot);
  const QStringList names = typeNamesOf(filter);
  for (const Entry& entry : entries()) {
    if (!names.contains(entry.name)) continue;
    for (const QString& candidate : extensionsOf(entry.extensions))
      if (candidate.compare(extension, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

QStringList FileTypeRegistry::nameFilters(const QString& filter) {
  const QStringList names = typeNamesOf(filter);
  QStringList patterns;
  QSet<QString> seen;
  for (const Entry& entry : entries()) {
    if (!names.contains(entry.name)) continue;
    for (const QString& extension : extensionsOf(entry.extensions)) {
      const QString pattern = QLatin1Char('*') + extension;
      // Duplicates are judged in lower case, and the first spelling seen is kept: ".mp4" followed
      // by ".MP4" yields only "*.mp4".
      if (seen.contains(pattern.toLower())) continue;
      seen.insert(pattern.toLower());
      patterns << pattern;
    }
  }
  return patterns;
}

void FileTypeRegistry::clearForTesting() {
  // Only the list is emptied; FileType objects keep registered_ set, and their later remove calls
  // find no handle and change nothing.
  registry().clear();
}

quint64 FileTypeRegistry::add(const Entry& entry) {
  const quint64 id = ++lastRegistrationId();
  registry().append({id, entry});
  return id;
}

// By handle, not by name: two objects may register the same name, and
// releasing one must leave the other's registration in place.
void FileTypeRegistry::remove(quint64 registrationId) {
  registry().removeIf([registrationId](const Registration& registration) {
    return registration.id == registrationId;
  });
}

}  // namespace platform
