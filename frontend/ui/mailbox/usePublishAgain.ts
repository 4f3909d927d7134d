// The way back for an address whose entry the directory does not hold (a
// publication that failed, or a directory that lost it): publish the same
// keys again, then check the own entry afresh.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import type { TreeHeadPins } from "../../core/directory/pins";
import { registerKeys } from "../../core/directory/registration";
import type { KeyBundle } from "../../core/keys";
import { failureText } from "../failureText";

export interface PublishAgain {
  publishing: boolean;
  // The last attempt's failure, or "".
  errorText: string;
  publishAgain(): void;
}

export function usePublishAgain(address: string, bundle: KeyBundle, pins: TreeHeadPins, onPublished: () => void): PublishAgain {
  const [publishing, setPublishing] = useState(false);
  const [errorText, setErrorText] = useState("");
  const left = useRef(false);
  const running = useRef(false);
  const published = useRef(onPublished);
  published.current = onPublished;

  useEffect(
    () => () => {
      left.current = true;
    },
    [],
  );

  const publishAgain = useCallback(() => {
    if (running.current) return;
    running.current = true;
    setPublishing(true);
    setErrorText("");
    registerKeys(address, bundle, { pins })
      .then(
        () => {
          if (!left.current) published.current();
        },
        (failure: unknown) => {
          if (!left.current) setErrorText(failureText(failure));
        },
      )
      .finally(() => {
        running.current = false;
        if (!left.current) setPublishing(false);
      });
  }, [address, bundle]);

  return { publishing, errorText, publishAgain };
}
