// Named file types (MIME name, extensions, Mac type and creator kept as data),
// an in-process registry of them, and filter matching by extension.
// Event-loop thread only.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace platform {

class FileType {
 public:
  FileType() = default;
  ~FileType();  // a released type withdraws its registration
  FileType(const FileType&) = delete;
  FileType& operator=(const FileType&) = delete;

  // Setting any field withdraws the registration, so a type is registered
  // only with its final values.
  void setName(const QString& name);
  void setExtensions(const QString& extensions);  // ".a;.b", no blanks
  void setMacType(const QString& code);
  void setMacCreator(const QString& code);
  QString name() const { return name_; }
  QString extensions() const { return extensions_; }
  QString macType() const { return macType_; }
  QString macCreator() const { return macCreator_; }

  // Registers with the registry once; a second request does nothing.
  void registerType();
  bool isRegistered() const { return registered_; }
  void unregister();

 private:
  QString name_, extensions_, macType_, macCreator_;
  bool registered_ = false;
  quint64 registrationId_ = 0;  // the registry's handle of our entry
};

class FileTypeRegistry {
 public:
  struct Entry {
    QString name, macCreator, macType, extensions;
  };
  // Registered types in registration order.
  static QList<Entry> entries();
  // True when the file's extension (compared without regard to case) is in the
  // extension list of a registered type named in the filter ("a/b;c/d;").
  static bool matches(const QString& filter, const QString& fileName);
  // Name filters ("*.mp4 *.mov") for the toolkit's file dialogs.
  static QStringList nameFilters(const QString& filter);
  static void clearForTesting();

 private:
  friend class FileType;
  static quint64 add(const Entry& entry);
  static void remove(quint64 registrationId);
};

}  // namespace platform
