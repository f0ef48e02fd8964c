#include "platform/gpu_query.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace lumivane::platform {

// Only absolute folders of the search path count, so a tool of the same name
// in the working folder is never run.
static QString resolve_tool(const QString& name) {
    const QStringList dirs = QString::fromLocal8Bit(qgetenv("PATH")).split(QDir::listSeparator());
    QStringList absolute;
    for (const QString& d : dirs)
        if (!d.isEmpty() && QDir::isAbsolutePath(d))
            absolute << d;
    return QStandardPaths::findExecutable(name, absolute);
}

std::optional<std::string> query_gpu_adapter_names(int timeout_ms) {
    const QString tool = resolve_tool(QStringLiteral("nvidia-smi"));
    if (tool.isEmpty())
        return std::nullopt;
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(tool, {QStringLiteral("--query-gpu=name"), QStringLiteral("--format=csv,noheader")});
    if (!p.waitForStarted(timeout_ms))
        return std::nullopt;
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(1000);
        return std::nullopt;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(p.readAllStandardOutput()).toStdString();
}

} // namespace lumivane::platform
