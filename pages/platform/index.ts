// The pages' one door to the host and to the service: the host wrappers, the service client with its
// records and error model, and the formatting helpers. The client cache and the settings store live
// apart, in ./store.ts, for the two pages that need them.

export * from "./bridge";
export * from "./service-root";
export * from "./commands";
export * from "./errors";
export * from "./format";
export * from "./api";
export {
  readField,
  readInteger,
  readText,
  readFlag,
  readDate,
  readIdText,
  DecodeError,
  decodeAccount,
  decodeAuthResult,
  decodePreparedText,
  decodeAnalysisResponse,
  decodeErrorBody,
} from "./decode";
export type { HostHttpInit, HostHttpResponse } from "./host";
export type * from "./records";
