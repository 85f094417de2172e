// URL rules of the platform API client: request URLs, the server root, links from
// replies and the origin test. Pure functions of their texts.
#pragma once

#include <QString>

#include "services/json_value.h"

namespace app::api_url {

// baseUrl + path with doubled slashes and dot segments removed, then the query
// (an object; its pairs percent-encoded in order after "?", or "&" when the URL
// already has a query), placed before a "#" fragment when there is one. A path
// with its own http(s) scheme is used unchanged.
QString compose(const QString &baseUrl, const QString &path, const Json &query);

// The trimmed base URL without one trailing "/" and a trailing "/api" (any case).
QString root(const QString &baseUrl);

// A link from the platform as an absolute URL: a trimmed link with a scheme and an
// authority unchanged, else root(baseUrl) + "/" + link; empty for a blank link.
QString full(const QString &baseUrl, const QString &link);

// Same scheme, host (any case) and port (the scheme's default when absent).
bool sameOrigin(const QString &url, const QString &baseUrl);

} // namespace app::api_url
