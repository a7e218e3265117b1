// The main window's command client: every call carries the session token,
// and a call refused with "signed_out" runs the sign-in once and is sent again.
// A call refused with "locked" (the vault waits for its password) tells the
// handler set for it, which offers the unlock, and fails as it came.
// A call made before the token is held waits for it (the back end refuses a
// call without it), and fails with the token's own failure when none comes.

export type Transport = {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  invokeBytes(name: string, bytes: BodyInit, headers: Record<string, string>): Promise<unknown>;
};

export type SignIn = {
  // True while the status says sign-in is required and nobody has signed in
  // yet: then "signed_out" goes to the caller as it is.
  signInRequired(): boolean;
  run(): Promise<void>;
};

export function createClient(transport: Transport) {
  let token = "";
  let signIn: SignIn | null = null;
  let onLocked: (() => void) | null = null;
  let running: Promise<void> | null = null;
  let settle: { held(): void; failed(reason: unknown): void } = { held() {}, failed() {} };
  const tokenHeld = new Promise<void>((held, failed) => (settle = { held, failed }));
  // A call that never runs still must not be reported as unhandled.
  tokenHeld.catch(() => undefined);

  const send = async (name: string, args: Record<string, unknown>) => {
    await tokenHeld;
    return transport.invoke(name, { ...args, token });
  };

  // One sign-in at a time: callers that arrive meanwhile wait for the same one.
  function signInOnce(run: () => Promise<void>): Promise<void> {
    if (!running) running = run().finally(() => (running = null));
    return running;
  }

  return {
    setToken(value: string) {
      token = value;
      settle.held();
    },
    // The token could not be had: every waiting and later call fails so.
    tokenFailed(reason: unknown) {
      settle.failed(reason);
    },
    setSignIn(handler: SignIn | null) {
      signIn = handler;
    },
    setOnLocked(handler: (() => void) | null) {
      onLocked = handler;
    },
    async call(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
      try {
        return await send(name, args);
      } catch (error) {
        if (error === "locked") onLocked?.();
        if (error !== "signed_out" || !signIn || signIn.signInRequired()) throw error;
        await signInOnce(signIn.run);
        return send(name, args);
      }
    },
    callQuietly(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
      return send(name, args);
    },
    async callBytes(name: string, bytes: BodyInit, headers: Record<string, string> = {}): Promise<unknown> {
      await tokenHeld;
      return transport.invokeBytes(name, bytes, { ...headers, "x-token": token });
    },
  };
}

export type Client = ReturnType<typeof createClient>;
