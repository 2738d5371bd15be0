// An environment variable set, or unset, for a scope: for the engines and programs started in it.
#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace testing_support {

class EnvironmentSet {
  public:
    // A null value unsets the variable.
    EnvironmentSet(const char* name, const QByteArray& value) : m_name(name), m_before(qgetenv(name)) {
        value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }
    ~EnvironmentSet() { m_before.isNull() ? qunsetenv(m_name) : qputenv(m_name, m_before); }
    EnvironmentSet(const EnvironmentSet&) = delete;
    EnvironmentSet& operator=(const EnvironmentSet&) = delete;

  private:
    const char* m_name;
    const QByteArray m_before;
};

} // namespace testing_support
