// The service root this bundle was built for, normalised once when the module loads.

/** Whether a URL's host name is a loopback address (127.0.0.0/8, ::1 or "localhost"). */
function isLoopbackHost(hostname: string): boolean {
  if (hostname === "localhost" || hostname === "[::1]") return true;
  const parts = hostname.split(".");
  return parts.length === 4 && parts[0] === "127" && parts.every((part) => /^\d{1,3}$/.test(part) && Number(part) <= 255);
}

/**
 * The root as the pages use it, or null when the text gives none: an https URL (or http on a
 * loopback address, for the development service) with no query, fragment or credentials, and with
 * its trailing slashes removed.
 */
export function normaliseServiceRoot(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return null;
  }
  // An empty "?" or "#" leaves `search` and `hash` empty; the text still carries one.
  if (url.search !== "" || url.hash !== "" || trimmed.includes("?") || trimmed.includes("#")) return null;
  if (url.username !== "" || url.password !== "" || url.hostname === "") return null;
  const admitted = url.protocol === "https:" || (url.protocol === "http:" && isLoopbackHost(url.hostname));
  if (!admitted) return null;
  return url.href.replace(/\/+$/, "");
}

/** The service root (without `/api/v1`), for documents opened under it; null when not configured. */
export const SERVICE_ROOT: string | null = normaliseServiceRoot(__PARSOLET_SERVICE_ROOT__);

/** The base of every service request; null when there is no root. */
export const API_BASE: string | null = SERVICE_ROOT === null ? null : `${SERVICE_ROOT}/api/v1`;
