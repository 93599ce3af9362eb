#include "utils/tun_failure.h"

#include <QRegularExpression>
#include <QStringList>

using namespace Qt::Literals::StringLiterals;

namespace pelora {

QString tunFailureText(const QString& reason) {
    const QString lead = u"Tun模式未能开启"_s;
    if (reason.isEmpty())
        return lead;
    // The core quotes the exact command that gives its helper the capability.
    static const QRegularExpression setcap(u"\"(sudo setcap [^\"]+)\""_s);
    // Several may be missing at once; each gets its own step.
    QStringList advice;
    if (const QRegularExpressionMatch command = setcap.match(reason); command.hasMatch())
        advice << u"TUN 助手缺少网络管理权限，请在终端执行 %1"_s.arg(command.captured(1));
    else if (reason.contains(u"is not installed"))
        advice << u"未安装 TUN 助手 pelora-tun-helper，请以管理员身份安装 Pelora（sudo cmake "
                  u"--install 构建目录），或以管理员身份运行"_s;
    if (reason.contains(u"chmod 0666 /dev/net/tun"))
        advice << u"无法打开 /dev/net/tun，请在终端执行 sudo chmod 0666 /dev/net/tun"_s;
    if (advice.isEmpty())
        return lead + u": "_s + reason;
    return lead + u": "_s + advice.join(u"；"_s) + u"（"_s + reason + u"）"_s;
}

} // namespace pelora
