// Build-time helper: writes a header holding a file's bytes as a data URL.
// Usage: brenvik_embed_data_url <file> <mime-type> <constant-name> <header>
#include <QFile>
#include <QByteArray>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <file> <mime-type> <constant-name> <header>\n", argv[0]);
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QByteArray url = QByteArray("data:") + argv[2] + ";base64," + in.readAll().toBase64();
    QFile out(QString::fromLocal8Bit(argv[4]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", argv[4]);
        return 1;
    }
    out.write("// Generated at build time; do not edit.\n#pragma once\n\nnamespace brenvik {\ninline constexpr char ");
    out.write(argv[3]);
    out.write("[] = \"");
    out.write(url);
    out.write("\";\n}\n");
    return 0;
}
