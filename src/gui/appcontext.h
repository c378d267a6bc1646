#pragma once

#include <memory>

#include <QString>

class QApplication;

// The four texts the build gives the program before anything else runs.
struct BuildSettings
{
    QString app_name = QStringLiteral("Reelwright");
    QString author = QStringLiteral("Larkspur");
    // CMake's project version (src/core/CMakeLists.txt defines it).
    QString version = QStringLiteral(REELWRIGHT_VERSION);
    QString environment = QStringLiteral("local");

    bool operator==(const BuildSettings &other) const
    {
        return app_name == other.app_name && author == other.author && version == other.version
            && environment == other.environment;
    }
};

// The start-up object through which the program reaches the Qt application,
// the build settings and the files shipped with it ("resources").
//
// Resources are plain files beside the program, not compiled in: FFmpeg reads
// the font from disk and the system viewer opens the manual.
class AppContext
{
public:
    // Creates the QApplication. `argc` and `argv` must outlive the context, as
    // QApplication requires. An empty `resourceFolder` means the one found
    // beside the executable (findResourceFolder).
    AppContext(int &argc, char **argv, BuildSettings settings = {}, QString resourceFolder = {});

    // Uses the QApplication that already runs (a test's, a benchmark's).
    explicit AppContext(QString resourceFolder, BuildSettings settings = {});

    ~AppContext();
    AppContext(const AppContext &) = delete;
    AppContext &operator=(const AppContext &) = delete;

    QApplication *app() const;
    const BuildSettings &settings() const { return m_settings; }
    QString resourceFolder() const { return m_resourceFolder; }

    // Resource name in ("style.css", "themes", "manual.pdf"), full path out.
    // The path is given whether or not something lies there; its user deals
    // with a missing file where it reads it.
    QString resource(const QString &name) const;

    // The resource folder of a program living in `executableDir`
    // (resourceFolderBeside(), resources.h).
    static QString findResourceFolder(const QString &executableDir);

private:
    std::unique_ptr<QApplication> m_ownedApp;
    BuildSettings m_settings;
    QString m_resourceFolder;
};
