// A real HTTP server on the loopback for tests of the direct route: it lets
// the test page's cross-origin requests through, collects each request with
// its body, and answers with what the handler returns.
import { createServer, type IncomingHttpHeaders, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface ReceivedRequest {
  method: string;
  url: string;
  headers: IncomingHttpHeaders;
  body: string;
}

export interface TestServer {
  baseUrl: string;
  close(): Promise<void>;
}

function allowCrossOrigin(request: IncomingMessage, response: ServerResponse): ServerResponse {
  response.setHeader("Access-Control-Allow-Origin", "*");
  response.setHeader("Access-Control-Allow-Methods", "GET, POST, PUT");
  response.setHeader("Access-Control-Allow-Headers", request.headers["access-control-request-headers"] ?? "");
  return response;
}

export async function startTestServer(
  handle: (request: ReceivedRequest) => { status: number; body: string },
): Promise<TestServer> {
  const server = createServer((request, response) => {
    allowCrossOrigin(request, response);
    if (request.method === "OPTIONS") return void response.end();
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      const answer = handle({ method: request.method!, url: request.url!, headers: request.headers, body });
      response.statusCode = answer.status;
      response.end(answer.body);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    baseUrl: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}

// A server that takes every request and never finishes an answer: it sends
// nothing, or only `start` (a response head, say) and then stalls. Only the
// test page's CORS preflights are answered, as a real service answers them.
// It counts the requests it took and those whose caller has since hung up.
export interface StallingServer extends TestServer {
  readonly taken: number;
  readonly abandoned: number;
}

export async function startStallingServer(start?: string): Promise<StallingServer> {
  let taken = 0;
  let abandoned = 0;
  const server = createServer((request, response) => {
    if (request.method === "OPTIONS") return void allowCrossOrigin(request, response).end();
    taken++;
    response.on("close", () => abandoned++);
    if (start !== undefined) response.socket!.write(start);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    baseUrl: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    get taken() {
      return taken;
    },
    get abandoned() {
      return abandoned;
    },
    close: () => {
      server.closeAllConnections();
      return new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };
}
