// What the hearing pages ask of the account code (settings sync, usage
// snapshot). That code is not built yet: each call is neutral until it
// installs its own.

export interface AccountOperations {
  // Pushes these keys to the account now (their removal included).
  pushSettingsNow(keys: string[]): void;
}

function neutral(): AccountOperations {
  return { pushSettingsNow: () => {} };
}

export const account: AccountOperations = neutral();

export function provideAccount(operations: Partial<AccountOperations>): void {
  Object.assign(account, operations);
}

export function resetAccount(): void {
  Object.assign(account, neutral());
}
