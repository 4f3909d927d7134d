/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_MAIL_DOMAIN?: string;
  readonly VITE_DIRECTORY_BASE_URL?: string;
  readonly VITE_RELAY_BASE_URL?: string;
}
