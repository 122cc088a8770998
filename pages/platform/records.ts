// Records the pages share, as decoded from the service's answers.

/** A cost or balance range in hundredths of a credit. */
export interface CostRange {
  min: number;
  max: number;
}

/** The signed-in account: what the service's `me` answers. */
export interface Account {
  email: string;
  /** Hundredths of a credit. */
  credits: number;
  costRange: CostRange | null;
}
