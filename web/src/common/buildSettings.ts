// Values the page build takes from its environment (see build.mjs). Empty when the
// build was given none: the page then offers no Google sign-in, or shows the service
// as offline, instead of calling out with a half-made setting.

declare const __GOOGLE_OAUTH_CLIENT_ID__: string;
declare const __GOOGLE_OAUTH_CLIENT_SECRET__: string;
declare const __SERVICE_BASE_URL__: string;
declare const __DEVICE_RELAY_URL__: string;
declare const __STORAGE_BUCKET__: string;
declare const __FEEDBACK_EMAIL__: string;

export interface GoogleOAuthConfig {
  readonly clientId: string;
  readonly clientSecret: string;
}

export const GOOGLE_OAUTH: GoogleOAuthConfig = {
  clientId: __GOOGLE_OAUTH_CLIENT_ID__,
  clientSecret: __GOOGLE_OAUTH_CLIENT_SECRET__,
};

export const SERVICE_BASE_URL: string = __SERVICE_BASE_URL__.replace(/\/+$/, '');
export const DEVICE_RELAY_URL: string = __DEVICE_RELAY_URL__;
// The cloud storage bucket the device tools upload the account's files to.
export const STORAGE_BUCKET: string = __STORAGE_BUCKET__;
// The service's address for the users' feedback mail; empty: the window offers none.
export const FEEDBACK_EMAIL: string = __FEEDBACK_EMAIL__;
